#include "scan/hwp_scanner.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "detect/content_analyzer.h"
#include "detect/detect.h"
#include "scan/cfb_reader.h"

namespace kestrel::scan {
namespace {

// A buffer of exactly `size` bytes, or nothing when the memory cannot hold it (or the options
// refuse it).
std::unique_ptr<std::uint8_t[]> AllocateBuffer(std::size_t size, const HwpScanOptions& options) {
  if (size > options.allocation_limit) return nullptr;
  try {
    return std::make_unique_for_overwrite<std::uint8_t[]>(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// A size that the file could hold and memory could address; every other size is unreadable.
bool Readable(const cfb::Reader& reader, std::uint64_t size) {
  return size <= reader.file_size() && size <= std::numeric_limits<std::size_t>::max();
}

// A sector chain as streams read it: its starting sector, and whether it runs in the mini stream.
using ChainKey = std::pair<std::uint32_t, bool>;
ChainKey KeyOf(std::uint32_t starting_sector, std::uint64_t size) {
  return {starting_sector, size < cfb::kMiniStreamCutoff};
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The streams that start at one sector in one kind of chain: a stream of size n reads the first n
// bytes of that chain.
struct Family {
  ChainKey key{};
  std::vector<std::uint64_t> sizes;  // what its streams ask for, sorted, without repeats
  std::size_t group = kNone;         // the families whose chains are read and analysed together
  std::size_t node = kNone;          // of a regular chain: the node of its first sector, if any
  // Set when its group is not held at once: its streams are read one by one (each size once).
  bool alone = false;
  // By size: the facts of that many bytes, or nothing when a read of that size fails.
  std::map<std::uint64_t, std::optional<detect::ContentFacts>> facts;
};

// A sector met by following the chains of regular sectors from the families' first sectors.
// Each sector is one node however many chains pass through it.
struct Node {
  std::uint32_t sector = 0;
  std::size_t next = kNone;  // the node of the sector after it; none where every chain stops
  std::size_t held = 0;      // bytes of the sector inside the file: all, fewer at its end, or none
  std::size_t group = kNone;
  std::size_t cycle = kNone;  // the loop it lies on, if any
  std::size_t line = kNone;   // else the line that holds it
  std::size_t place = 0;      // its place in that loop or line
};

// A loop of sectors: the nodes from `first` on, in order. Read twice around, so that a chain that
// enters it at any node reads one round as one window.
struct Cycle {
  std::size_t first = 0;
  std::size_t length = 0;
};

// Nodes that follow each other, read as one buffer.
struct Line {
  std::vector<std::size_t> nodes;
};

struct Plan {
  std::vector<Family> families;
  std::map<ChainKey, std::size_t> index;
  std::vector<Node> nodes;
  std::vector<Cycle> cycles;
  std::vector<Line> lines;
  // The families of each group, and its lines and loops. A group of regular chains holds every
  // family whose chain runs into another's; a family of the mini stream is a group of its own.
  struct Group {
    std::vector<std::size_t> families;
    std::vector<std::size_t> lines;
    std::vector<std::size_t> cycles;
    bool analysed = false;
    // Its chains were not followed to their ends (more sectors than reuse would hold, or than
    // the plan keeps): its streams are read one by one.
    bool unplanned = false;
  };
  std::vector<Group> groups;
};

// The most nodes a plan holds: about 100 bytes each with their index.
constexpr std::size_t kPlanNodes = 64 * 1024;

// Follows the chain of regular sectors from every family's first sector, each sector once in
// all: a chain that reaches a sector met before goes on as that sector's chain does. A chain
// stops after a sector that the file does not hold whole: no stream reads past it. Every
// in-file sector is one node at most, so the nodes number at most the file's sectors and
// families. A walk stops, and its group is left unplanned, once it holds more sectors than reuse
// would read for a group, or once the plan holds kPlanNodes; families after that are unplanned
// each on its own.
void WalkChains(cfb::Reader& reader, Plan& plan) {
  std::unordered_map<std::uint32_t, std::size_t> node_of;
  const std::uint64_t sector_size = reader.sector_size();
  const std::uint64_t longest_walk = kHwpReuseBudget / sector_size + 1;
  for (std::size_t f = 0; f < plan.families.size(); ++f) {
    Family& family = plan.families[f];
    if (family.key.second) {
      family.group = plan.groups.size();
      plan.groups.emplace_back().families.push_back(f);
      continue;
    }
    const std::uint32_t first = family.key.first;
    if (first == cfb::kEndOfChain || plan.nodes.size() >= kPlanNodes) {
      // No chain at all, every read fails; or no room left in the plan.
      family.group = plan.groups.size();
      plan.groups.emplace_back().families.push_back(f);
      plan.groups.back().unplanned = first != cfb::kEndOfChain;
      continue;
    }
    if (auto it = node_of.find(first); it != node_of.end()) {
      family.node = it->second;
      family.group = plan.nodes[it->second].group;
      plan.groups[family.group].families.push_back(f);
      continue;
    }
    const std::size_t walk_start = plan.nodes.size();
    std::size_t met = kNone;
    bool cut = false;
    for (std::uint32_t sector = first;;) {
      const std::size_t n = plan.nodes.size();
      if (n - walk_start >= longest_walk || n >= kPlanNodes) {
        cut = true;
        break;
      }
      node_of.emplace(sector, n);
      Node& node = plan.nodes.emplace_back();
      node.sector = sector;
      const std::uint64_t offset = (std::uint64_t{sector} + 1) * sector_size;
      node.held =
          offset >= reader.file_size()
              ? 0
              : static_cast<std::size_t>(std::min(sector_size, reader.file_size() - offset));
      if (n > walk_start) plan.nodes[n - 1].next = n;
      if (node.held < sector_size) break;
      const std::optional<std::uint32_t> next = reader.FollowChain(sector);
      if (!next) break;
      if (auto it = node_of.find(*next); it != node_of.end()) {
        met = it->second;
        plan.nodes[n].next = met;
        break;
      }
      sector = *next;
    }
    // A walk that ran into an earlier one joins its group; any other starts one. One that came
    // back to a sector of its own loops from there on.
    std::size_t group = plan.groups.size();
    if (met != kNone && met < walk_start) {
      group = plan.nodes[met].group;
    } else {
      plan.groups.emplace_back();
      if (met != kNone) {
        plan.groups[group].cycles.push_back(plan.cycles.size());
        plan.cycles.push_back({met, plan.nodes.size() - met});
        for (std::size_t k = met; k < plan.nodes.size(); ++k) {
          plan.nodes[k].cycle = plan.cycles.size() - 1;
          plan.nodes[k].place = k - met;
        }
      }
    }
    if (cut) plan.groups[group].unplanned = true;
    for (std::size_t k = walk_start; k < plan.nodes.size(); ++k) plan.nodes[k].group = group;
    family.node = walk_start;
    family.group = group;
    plan.groups[group].families.push_back(f);
  }
}

// Cuts the nodes off the loops into lines. The nodes form trees whose edges lead from a sector to
// the next, with a loop or a last sector at each root. Each node carries on the line of the
// predecessor with the most nodes behind it; so a chain that leaves a line for another at least
// doubles the nodes behind it, and crosses at most about log2(nodes) lines.
void CutLines(Plan& plan) {
  const std::size_t count = plan.nodes.size();
  std::vector<std::size_t> behind(count, 1);  // the node and those whose chains reach it
  std::vector<std::size_t> heaviest(count, kNone);
  std::vector<std::size_t> waiting(count, 0);  // predecessors off the loops not yet counted
  for (const Node& node : plan.nodes) {
    if (node.cycle == kNone && node.next != kNone) ++waiting[node.next];
  }
  std::vector<std::size_t> ready;
  for (std::size_t n = 0; n < count; ++n) {
    if (plan.nodes[n].cycle == kNone && waiting[n] == 0) ready.push_back(n);
  }
  const std::vector<std::size_t> leaves = ready;
  while (!ready.empty()) {
    const std::size_t n = ready.back();
    ready.pop_back();
    const std::size_t next = plan.nodes[n].next;
    if (next == kNone || plan.nodes[next].cycle != kNone) continue;
    behind[next] += behind[n];
    if (heaviest[next] == kNone || behind[n] > behind[heaviest[next]]) heaviest[next] = n;
    if (--waiting[next] == 0) ready.push_back(next);
  }
  for (std::size_t leaf : leaves) {
    const std::size_t line = plan.lines.size();
    Line& l = plan.lines.emplace_back();
    plan.groups[plan.nodes[leaf].group].lines.push_back(line);
    for (std::size_t n = leaf;;) {
      plan.nodes[n].line = line;
      plan.nodes[n].place = l.nodes.size();
      l.nodes.push_back(n);
      const std::size_t next = plan.nodes[n].next;
      if (next == kNone || plan.nodes[next].cycle != kNone || heaviest[next] != n) break;
      n = next;
    }
  }
}

Plan PlanFamilies(cfb::Reader& reader) {
  Plan plan;
  const std::vector<std::uint32_t>& walk = reader.walk_list();
  for (std::size_t i = 1; i < walk.size(); ++i) {
    const cfb::DirectoryEntry entry = reader.Entry(walk[i]);
    if (entry.stream_size < 1) continue;
    const auto size = static_cast<std::uint64_t>(entry.stream_size);
    if (!Readable(reader, size)) continue;
    const ChainKey key = KeyOf(entry.starting_sector, size);
    auto [it, added] = plan.index.try_emplace(key, plan.families.size());
    if (added) plan.families.emplace_back().key = key;
    plan.families[it->second].sizes.push_back(size);
  }
  for (Family& family : plan.families) {
    std::sort(family.sizes.begin(), family.sizes.end());
    family.sizes.erase(std::unique(family.sizes.begin(), family.sizes.end()), family.sizes.end());
  }
  WalkChains(reader, plan);
  CutLines(plan);
  return plan;
}

// A buffer read for a group, and the stretches of it that the file did not deliver.
struct ReadBuffer {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
  cfb::ChainBytes chain;
  // The first byte at or after `from`, before `to`, that was not delivered; `to` when none.
  [[nodiscard]] std::size_t FirstMissing(std::size_t from, std::size_t to) const {
    std::size_t missing = std::min(to, std::max(from, chain.chain_end));
    for (const cfb::ByteRange& hole : chain.holes) {
      if (hole.end > from && hole.begin < missing) missing = std::max(from, hole.begin);
    }
    return missing;
  }
};

bool ReadInto(cfb::Reader& reader, std::uint32_t start, bool mini, std::size_t size,
              const HwpScanOptions& options, ReadBuffer& out) {
  out.size = size;
  if (size == 0) return true;
  out.bytes = AllocateBuffer(size, options);
  if (!out.bytes) return false;
  out.chain = reader.ReadChain(start, mini, std::span(out.bytes.get(), size));
  return true;
}

// AnalyseGroup's reuse.
void ReuseGroup(cfb::Reader& reader, Plan& plan, std::size_t g, const HwpScanOptions& options) {
  Plan::Group& group = plan.groups[g];
  const std::size_t sector_size = reader.sector_size();
  std::vector<ReadBuffer> buffers;
  auto give_up = [&] {
    for (std::size_t f : group.families) plan.families[f].alone = true;
  };
  std::vector<detect::Path> paths;
  std::vector<std::size_t> owners;  // the family of each path

  if (group.families.size() == 1 && plan.families[group.families[0]].key.second) {
    // A family of the mini stream: its chain is read as far as its longest stream.
    Family& family = plan.families[group.families[0]];
    const std::uint64_t longest = family.sizes.back();
    if (longest > std::numeric_limits<std::size_t>::max()) return give_up();
    if (!ReadInto(reader, family.key.first, true, static_cast<std::size_t>(longest), options,
                  buffers.emplace_back())) {
      return give_up();
    }
    const std::size_t reach = buffers[0].FirstMissing(0, buffers[0].size);
    detect::Path& path = paths.emplace_back();
    path.pieces.push_back({0, 0, reach, 1});
    owners.push_back(group.families[0]);
  } else {
    // Lines and loops of regular sectors, each read once: a line from its first node as far as
    // its last (only the part of a last sector that the file holds), a loop twice around.
    std::unordered_map<std::size_t, std::size_t> buffer_of_line;
    std::unordered_map<std::size_t, std::size_t> buffer_of_cycle;
    for (std::size_t l : group.lines) {
      const Line& line = plan.lines[l];
      const std::size_t size =
          (line.nodes.size() - 1) * sector_size + plan.nodes[line.nodes.back()].held;
      buffer_of_line.emplace(l, buffers.size());
      if (!ReadInto(reader, plan.nodes[line.nodes.front()].sector, false, size, options,
                    buffers.emplace_back())) {
        return give_up();
      }
    }
    for (std::size_t c : group.cycles) {
      const Cycle& cycle = plan.cycles[c];
      buffer_of_cycle.emplace(c, buffers.size());
      if (!ReadInto(reader, plan.nodes[cycle.first].sector, false, 2 * cycle.length * sector_size,
                    options, buffers.emplace_back())) {
        return give_up();
      }
    }
    // Each family's chain as pieces: the rest of a line from its node, then the line its last
    // node leads to, and so on, ending in a loop taken as often as the longest stream needs, or
    // where the chain stops or the file did not deliver a byte.
    for (std::size_t f : group.families) {
      const Family& family = plan.families[f];
      detect::Path& path = paths.emplace_back();
      owners.push_back(f);
      const std::uint64_t want = family.sizes.back();
      std::uint64_t reach = 0;
      for (std::size_t n = family.node; n != kNone && reach < want;) {
        const Node& node = plan.nodes[n];
        if (node.cycle != kNone) {
          const std::size_t b = buffer_of_cycle.at(node.cycle);
          const std::size_t round = plan.cycles[node.cycle].length * sector_size;
          const std::size_t from = node.place * sector_size;
          const std::size_t missing = buffers[b].FirstMissing(from, from + round);
          if (missing < from + round) {
            path.pieces.push_back({b, from, missing - from, 1});
            break;
          }
          const std::uint64_t rounds = (want - reach + round - 1) / round;
          path.pieces.push_back({b, from, round, static_cast<std::size_t>(rounds)});
          break;
        }
        const Line& line = plan.lines[node.line];
        const std::size_t b = buffer_of_line.at(node.line);
        const std::size_t from = node.place * sector_size;
        const std::size_t missing = buffers[b].FirstMissing(from, buffers[b].size);
        path.pieces.push_back({b, from, missing - from, 1});
        reach += missing - from;
        const Node& last = plan.nodes[line.nodes.back()];
        if (missing < buffers[b].size) break;
        n = last.next;
      }
    }
  }

  std::vector<std::span<const std::uint8_t>> spans;
  for (const ReadBuffer& buffer : buffers) spans.emplace_back(buffer.bytes.get(), buffer.size);
  for (std::size_t p = 0; p < paths.size(); ++p) {
    Family& family = plan.families[owners[p]];
    std::uint64_t reach = 0;
    for (const detect::Piece& piece : paths[p].pieces) {
      // A loop is taken at most as often as the longest stream needs: no overflow.
      reach += std::uint64_t{piece.length} * piece.repeat;
    }
    for (std::uint64_t size : family.sizes) {
      if (size <= reach) {
        paths[p].lengths.push_back(static_cast<std::size_t>(size));
      } else {
        family.facts.emplace(size, std::nullopt);
      }
    }
  }
  std::vector<std::vector<detect::ContentFacts>> facts =
      detect::AnalyzePaths(spans, paths, options.detect);
  for (std::size_t p = 0; p < paths.size(); ++p) {
    Family& family = plan.families[owners[p]];
    for (std::size_t k = 0; k < paths[p].lengths.size(); ++k) {
      family.facts.emplace(paths[p].lengths[k], std::move(facts[p][k]));
    }
  }
}

// The bytes a group's buffers hold: its mini chain as far as its longest stream, or its lines
// and, twice around, its loops.
std::uint64_t GroupBytes(const Plan& plan, const Plan::Group& group, std::uint64_t sector_size) {
  if (group.families.size() == 1 && plan.families[group.families[0]].key.second) {
    return plan.families[group.families[0]].sizes.back();
  }
  std::uint64_t bytes = 0;
  for (std::size_t l : group.lines) {
    const Line& line = plan.lines[l];
    bytes += (line.nodes.size() - 1) * sector_size + plan.nodes[line.nodes.back()].held;
  }
  for (std::size_t c : group.cycles) bytes += 2 * plan.cycles[c].length * sector_size;
  return bytes;
}

// Reads a group's chains once and analyses every size of every family in it; or marks its
// families to be read stream by stream, when reuse would hold more than its budget, when it has
// nothing to share (one stream size in all, no loop), or when memory runs out.
void AnalyseGroup(cfb::Reader& reader, Plan& plan, std::size_t g, const HwpScanOptions& options) {
  Plan::Group& group = plan.groups[g];
  group.analysed = true;
  const std::size_t sector_size = reader.sector_size();
  auto give_up = [&] {
    for (std::size_t f : group.families) plan.families[f].alone = true;
  };
  // One chain read to one length once, with no loop: holding it gains nothing on a read a part
  // at a time (streams of the same size reuse the facts of the first either way).
  const bool one_content = group.families.size() == 1 &&
                           plan.families[group.families[0]].sizes.size() == 1 &&
                           group.cycles.empty();
  if (group.unplanned || one_content) return give_up();
  if (GroupBytes(plan, group, sector_size) > kHwpReuseBudget) return give_up();
  try {
    ReuseGroup(reader, plan, g, options);
  } catch (const std::bad_alloc&) {
    // Streams read one by one need far less.
    for (std::size_t f : group.families) plan.families[f].facts.clear();
    give_up();
  }
}

}  // namespace

ScanResult ScanHWP(const RandomAccessFile& file) { return ScanHWP(file, HwpScanOptions{}); }

ScanResult ScanHWP(const RandomAccessFile& file, const HwpScanOptions& options) {
  Result<cfb::Reader> opened = cfb::Reader::Open(file);
  if (!opened.ok()) return {{}, std::move(opened).error()};
  cfb::Reader& reader = opened.value();

  // Streams that start at the same sector and live in the same kind of chain (the mini stream
  // below 4,096 bytes, regular sectors above) read the same bytes: a stream of size n reads the
  // first n bytes of that chain, and succeeds when the chain holds them. Chains of regular sectors
  // that run into one another share the sectors from there on. Every size is known from the
  // directory, so each sector is read once, and all streams whose chains meet are analysed in one
  // pass over the sectors they read, as far as the reuse budget allows.
  ScanResult result;
  std::uint32_t position = 0;  // of the stream being analysed
  try {
    Plan plan;
    if (options.reuse_identical_streams) plan = PlanFamilies(reader);
    // The buffer through which streams are read a part at a time, taken when first needed.
    std::unique_ptr<std::uint8_t[]> part;
    cfb::ReadStatus last_read = cfb::ReadStatus::kSuccess;
    // The facts of the stream under the cursor, read through to its end a part at a time; nothing
    // when the read fails.
    const auto read_alone = [&]() -> std::optional<detect::ContentFacts> {
      if (!part) {
        part = AllocateBuffer(kHwpReadPart, options);
        if (!part) throw std::bad_alloc();
      }
      detect::ContentAnalyzer analyzer(options.detect);
      const cfb::ReadStatus read =
          reader.ReadInParts(std::span(part.get(), kHwpReadPart),
                             [&](std::span<const std::uint8_t> bytes) { analyzer.Add(bytes); });
      last_read = read;
      if (read != cfb::ReadStatus::kSuccess) return std::nullopt;
      return analyzer.Finish();
    };

    // The cursor starts on the first element of the walk list (the root, in a well-formed file),
    // which is therefore never visited.
    while (reader.Next()) {
      position = reader.current_position();
      const cfb::DirectoryEntry entry = reader.Current();
      // Storages, the root, unallocated entries, empty streams and (Major Version 4) negative
      // sizes end the read at once, as does an entry whose bytes were delivered before.
      if (entry.stream_size < 1) continue;
      const auto size = static_cast<std::uint64_t>(entry.stream_size);
      if (reader.read_position() >= size) continue;
      // A size that the file cannot hold is unreadable: skipped before anything is allocated.
      if (!Readable(reader, size)) {
        result.unread.Add(entry.name, "declared size beyond the file");
        continue;
      }

      if (options.reuse_identical_streams) {
        Family& family = plan.families[plan.index.at(KeyOf(entry.starting_sector, size))];
        if (!plan.groups[family.group].analysed) {
          AnalyseGroup(reader, plan, family.group, options);
        }
        auto known = family.facts.find(size);
        if (known == family.facts.end()) {  // a family read stream by stream, this size first
          known = family.facts.emplace(size, read_alone()).first;
          if (!known->second) {  // the read failed
            result.unread.Add(entry.name, cfb::ReadStatusText(last_read));
            continue;
          }
        } else {
          if (!known->second) {  // the chain does not hold this many bytes: the read fails
            result.unread.Add(entry.name, "cut short or broken sector chain");
            continue;
          }
          reader.Skip(size);
        }
        if (auto finding = detect::JudgeContent(entry.name, *known->second)) {
          result.findings.push_back(std::move(*finding));
        }
        continue;
      }

      if (std::optional<detect::ContentFacts> facts = read_alone()) {
        if (auto finding = detect::JudgeContent(entry.name, *facts)) {
          result.findings.push_back(std::move(*finding));
        }
      } else {
        result.unread.Add(entry.name, cfb::ReadStatusText(last_read));
      }
    }
  } catch (const std::bad_alloc&) {
    // A stream that could not be analysed is neither skipped nor safe: the file is not analysed.
    return {{},
            Error(cfb::CfbError("memory exhausted while analysing the stream at directory "
                                "position",
                                position)
                      .message(),
                  ErrorCode::kOutOfMemory)};
  }
  return result;
}

}  // namespace kestrel::scan
