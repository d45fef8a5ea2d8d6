#include "rules/rules.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#ifdef KESTREL_HAVE_YARA
#include <yara.h>
#endif

namespace kestrel::rules {

bool Match::Critical() const {
  if (threat_level && *threat_level >= 7) return true;
  for (const std::string& tag : tags) {
    std::string lower = tag;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "malicious") return true;
  }
  return false;
}

#ifdef KESTREL_HAVE_YARA
namespace {

namespace fs = std::filesystem;

// libyara's limit of threads scanning with one set of rules at once.
constexpr int kMostScans = 32;

void InitializeOnce() {
  static std::once_flag once;
  std::call_once(once, [] { yr_initialize(); });
}

struct CompileErrors {
  std::string first;
};

void OnCompileMessage(int error_level, const char* file_name, int line_number, const YR_RULE*,
                      const char* message, void* user_data) {
  auto* errors = static_cast<CompileErrors*>(user_data);
  if (error_level != YARA_ERROR_LEVEL_ERROR || !errors->first.empty()) return;
  errors->first = std::string(file_name != nullptr ? file_name : "?") + ":" +
                  std::to_string(line_number) + ": " + (message != nullptr ? message : "");
}

int OnScanMessage(YR_SCAN_CONTEXT*, int message, void* data, void* user_data) {
  if (message != CALLBACK_MSG_RULE_MATCHING) return CALLBACK_CONTINUE;
  const auto* rule = static_cast<const YR_RULE*>(data);
  Match match;
  match.rule = rule->identifier;
  const char* tag = nullptr;
  yr_rule_tags_foreach(rule, tag) { match.tags.emplace_back(tag); }
  const YR_META* meta = nullptr;
  yr_rule_metas_foreach(rule, meta) {
    const std::string_view name = meta->identifier;
    if (name == "description" && meta->type == META_TYPE_STRING) match.description = meta->string;
    if (name == "threat_level" && meta->type == META_TYPE_INTEGER) {
      match.threat_level = meta->integer;
    }
  }
  static_cast<ScanOutcome*>(user_data)->matches.push_back(std::move(match));
  return CALLBACK_CONTINUE;
}

ScanOutcome Outcome(int result, ScanOutcome outcome) {
  if (result == ERROR_SCAN_TIMEOUT) {
    outcome.timed_out = true;
  } else if (result != ERROR_SUCCESS) {
    outcome.error = "yara: error " + std::to_string(result);
  }
  return outcome;
}

// Blocks of a file for yr_rules_scan_mem_blocks: 1 MiB each, with 64 KiB of the next one.
constexpr std::size_t kBlock = 1 << 20;
constexpr std::size_t kOverlap = 64 << 10;

struct FileBlocks {
  const scan::RandomAccessFile* file = nullptr;
  std::uint64_t size = 0;
  std::uint64_t next = 0;
  std::vector<std::uint8_t> buffer;
  YR_MEMORY_BLOCK block{};
  bool failed = false;
};

const std::uint8_t* FetchBlock(YR_MEMORY_BLOCK* block) {
  auto* blocks = static_cast<FileBlocks*>(block->context);
  blocks->buffer.resize(block->size);
  std::size_t got_all = 0;
  while (got_all < block->size) {
    const auto got =
        blocks->file->ReadAt(block->base + got_all, std::span(blocks->buffer).subspan(got_all));
    if (!got || *got == 0) break;
    got_all += *got;
  }
  if (got_all < block->size) {
    blocks->failed = true;
    return nullptr;
  }
  return blocks->buffer.data();
}

YR_MEMORY_BLOCK* NextBlock(YR_MEMORY_BLOCK_ITERATOR* iterator) {
  auto* blocks = static_cast<FileBlocks*>(iterator->context);
  iterator->last_error = ERROR_SUCCESS;
  if (blocks->next >= blocks->size) return nullptr;
  blocks->block.base = blocks->next;
  blocks->block.size = static_cast<std::size_t>(
      std::min<std::uint64_t>(blocks->size - blocks->next, kBlock + kOverlap));
  blocks->block.context = blocks;
  blocks->block.fetch_data = FetchBlock;
  blocks->next += kBlock;
  return &blocks->block;
}

YR_MEMORY_BLOCK* FirstBlock(YR_MEMORY_BLOCK_ITERATOR* iterator) {
  static_cast<FileBlocks*>(iterator->context)->next = 0;
  return NextBlock(iterator);
}

std::uint64_t BlocksSize(YR_MEMORY_BLOCK_ITERATOR* iterator) {
  return static_cast<FileBlocks*>(iterator->context)->size;
}

}  // namespace

struct RuleSet::State {
  YR_RULES* rules = nullptr;
  mutable std::mutex mutex;
  mutable std::condition_variable freed;
  mutable int scanning = 0;
  ~State() {
    if (rules != nullptr) yr_rules_destroy(rules);
  }
  // Waits for a free scanning slot, and gives it back at the end of the scope.
  struct Slot {
    const State& state;
    explicit Slot(const State& s) : state(s) {
      std::unique_lock<std::mutex> lock(state.mutex);
      state.freed.wait(lock, [&] { return state.scanning < kMostScans; });
      ++state.scanning;
    }
    ~Slot() {
      {
        std::lock_guard<std::mutex> lock(state.mutex);
        --state.scanning;
      }
      state.freed.notify_one();
    }
  };
};

bool RuleSet::Available() { return true; }

scan::Result<RuleSet> RuleSet::Load(const std::string& path) {
  InitializeOnce();
  auto state = std::make_unique<State>();
  const fs::path where(path);  // libyara is built for POSIX systems only: paths are bytes
  std::error_code ec;
  const bool folder = fs::is_directory(where, ec);
  if (!folder && !fs::exists(where, ec)) return scan::Error(path + ": no such file or folder");
  // Compiled rules first: yr_rules_load refuses anything else with ERROR_INVALID_FILE.
  if (!folder) {
    const int loaded = yr_rules_load(path.c_str(), &state->rules);
    if (loaded == ERROR_SUCCESS) return RuleSet(std::move(state));
    state->rules = nullptr;
    if (loaded == ERROR_COULD_NOT_OPEN_FILE) return scan::Error(path + ": cannot open");
  }
  std::vector<fs::path> sources;
  if (folder) {
    for (const auto& entry : fs::directory_iterator(where, ec)) {
      const std::string ext = entry.path().extension().string();
      if (entry.is_regular_file(ec) && (ext == ".yar" || ext == ".yara")) {
        sources.push_back(entry.path());
      }
    }
    if (ec) return scan::Error(path + ": " + ec.message());
    std::sort(sources.begin(), sources.end());
    if (sources.empty()) return scan::Error(path + ": no .yar or .yara files");
  } else {
    sources.push_back(where);
  }
  YR_COMPILER* compiler = nullptr;
  if (yr_compiler_create(&compiler) != ERROR_SUCCESS) return scan::Error("yara: out of memory");
  CompileErrors errors;
  yr_compiler_set_callback(compiler, OnCompileMessage, &errors);
  for (const fs::path& source : sources) {
    const std::string name = source.string();
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (f == nullptr) {
      yr_compiler_destroy(compiler);
      return scan::Error(name + ": cannot open");
    }
    const std::string ns = folder ? source.stem().string() : "default";
    const int failures = yr_compiler_add_file(compiler, f, ns.c_str(), name.c_str());
    std::fclose(f);
    if (failures > 0) {
      yr_compiler_destroy(compiler);
      return scan::Error(errors.first.empty() ? name + ": does not compile" : errors.first);
    }
  }
  const int got = yr_compiler_get_rules(compiler, &state->rules);
  yr_compiler_destroy(compiler);
  if (got != ERROR_SUCCESS)
    return scan::Error("yara: cannot build the rules: error " + std::to_string(got));
  return RuleSet(std::move(state));
}

ScanOutcome RuleSet::Scan(std::span<const std::uint8_t> bytes, int timeout_seconds) const {
  const State::Slot slot(*state_);
  ScanOutcome outcome;
  const int result =
      yr_rules_scan_mem(state_->rules, bytes.data(), bytes.size(), SCAN_FLAGS_NO_TRYCATCH,
                        OnScanMessage, &outcome, timeout_seconds);
  return Outcome(result, std::move(outcome));
}

ScanOutcome RuleSet::ScanFile(const scan::RandomAccessFile& file, int timeout_seconds) const {
  const State::Slot slot(*state_);
  ScanOutcome outcome;
  FileBlocks blocks;
  blocks.file = &file;
  const auto size = file.Size();
  if (!size) {
    outcome.error = "yara: cannot read the file";
    return outcome;
  }
  blocks.size = *size;
  YR_MEMORY_BLOCK_ITERATOR iterator{};
  iterator.context = &blocks;
  iterator.first = FirstBlock;
  iterator.next = NextBlock;
  iterator.file_size = BlocksSize;
  const int result = yr_rules_scan_mem_blocks(state_->rules, &iterator, SCAN_FLAGS_NO_TRYCATCH,
                                              OnScanMessage, &outcome, timeout_seconds);
  return Outcome(result, std::move(outcome));
}

#else

struct RuleSet::State {};

bool RuleSet::Available() { return false; }

scan::Result<RuleSet> RuleSet::Load(const std::string&) {
  return scan::Error(std::string(kNotAvailable));
}

ScanOutcome RuleSet::Scan(std::span<const std::uint8_t>, int) const { return {}; }
ScanOutcome RuleSet::ScanFile(const scan::RandomAccessFile&, int) const { return {}; }

#endif

RuleSet::RuleSet(std::unique_ptr<State> state) : state_(std::move(state)) {}
RuleSet::RuleSet(RuleSet&&) noexcept = default;
RuleSet& RuleSet::operator=(RuleSet&&) noexcept = default;
RuleSet::~RuleSet() = default;

}  // namespace kestrel::rules
