#include "deep/office_marks.h"

#include <algorithm>

#include "deep/ascii_case.h"
#include "deep/texts.h"
#include "detect/detect.h"
#include "detect/texts.h"

namespace kestrel::deep {
namespace {

// {0002CE02-0000-0000-C000-000000000046} as a CLSID field stores it.
constexpr std::array<std::uint8_t, 16> kEquationClsid = {
    0x02, 0xCE, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

bool ContainsNoCase(std::span<const std::uint8_t> bytes, std::string_view word) {
  const auto hit =
      std::search(bytes.begin(), bytes.end(), word.begin(), word.end(),
                  [](std::uint8_t b, char w) { return AsciiLower(static_cast<char>(b)) == w; });
  return hit != bytes.end();
}

}  // namespace

bool IsEquationClassName(std::string_view name) {
  auto drop = [](char c) { return c == ' ' || c == '\0' || c == '\t' || c == ';'; };
  while (!name.empty() && drop(name.front())) name.remove_prefix(1);
  while (!name.empty() && drop(name.back())) name.remove_suffix(1);
  return EqualsIgnoringAsciiCase(name, "Equation.3");
}

bool IsVbaProjectPart(std::string_view entry_name) {
  const std::size_t slash = entry_name.find_last_of("/\\");
  return EqualsIgnoringAsciiCase(
      slash == std::string_view::npos ? entry_name : entry_name.substr(slash + 1),
      "vbaProject.bin");
}

void CompoundFileMarks::SeeEntry(const scan::cfb::DirectoryEntry& entry,
                                 const std::array<std::uint8_t, 16>& clsid) {
  const bool storage =
      entry.object_type == scan::cfb::kObjectStorage || entry.object_type == scan::cfb::kObjectRoot;
  if (storage && clsid == kEquationClsid && !equation_) {
    equation_ = true;
    equation_hex_ = detect::hexExcerpt(clsid);
  }
  if (!macro_.empty()) return;
  if ((storage && (EqualsIgnoringAsciiCase(entry.name, "Macros") ||
                   EqualsIgnoringAsciiCase(entry.name, "_VBA_PROJECT_CUR"))) ||
      (entry.object_type == scan::cfb::kObjectStream &&
       EqualsIgnoringAsciiCase(entry.name, "_VBA_PROJECT"))) {
    macro_ = entry.name;
  }
}

void CompoundFileMarks::SeeStream(std::string_view step, std::span<const std::uint8_t> bytes) {
  if (equation_ || !EqualsIgnoringAsciiCase(step, "CompObj")) return;
  if (ContainsNoCase(bytes, "equation.3")) {
    equation_ = true;
    equation_hex_ = detect::hexExcerpt(bytes);
  }
}

void CompoundFileMarks::Report(Context& context, std::string_view path) const {
  if (equation_) {
    const bool said =
        std::any_of(context.findings.begin(), context.findings.end(), [&](const auto& f) {
          // The same object, or the object that holds it (an RTF object of that class).
          const bool here_or_above = f.StreamName == path ||
                                     (path.starts_with(f.StreamName) &&
                                      path.substr(f.StreamName.size()).starts_with(kPathSeparator));
          return here_or_above && f.Reason.starts_with(kReasonEquationEditor);
        });
    if (!said) {
      context.Add(path, detect::kCritical, std::string(kReasonEquationEditor), equation_hex_);
    }
  }
  if (!macro_.empty() && !IsVbaProjectPart(path)) {
    context.Add(path, detect::kWarning, MacroReason(macro_), "");
  }
}

}  // namespace kestrel::deep
