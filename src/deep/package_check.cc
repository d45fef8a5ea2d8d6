#include "deep/package_check.h"

#include <array>
#include <optional>
#include <string_view>

#include "deep/ascii_case.h"
#include "deep/indicators.h"
#include "deep/runnable_name.h"
#include "deep/script_check.h"
#include "deep/shell_link.h"
#include "deep/texts.h"
#include "detect/texts.h"
#include "scan/byte_reader.h"

namespace kestrel::deep {
namespace {

std::string_view KindText(RunnableKind kind) {
  switch (kind) {
    case RunnableKind::kExecutable:
      return "실행 파일";
    case RunnableKind::kScript:
      return "스크립트 파일";
    case RunnableKind::kShortcut:
      return "바로 가기 파일";
    case RunnableKind::kHelp:
      return "컴파일된 도움말(CHM) 파일";
    case RunnableKind::kJava:
      return "Java 실행 파일(JAR)";
    case RunnableKind::kRegistry:
      return "레지스트리 파일";
    case RunnableKind::kSetup:
      return "설치 정보(INF) 파일";
    case RunnableKind::kDiskImage:
      return "디스크 이미지 파일";
  }
  return "실행 파일";
}

// A PE image: "MZ" and, at the e_lfanew it gives, "PE\0\0".
bool IsPeImage(std::span<const std::uint8_t> data) {
  const scan::ByteReader reader(data);
  if (reader.U16(0) != 0x5A4D) return false;
  const auto lfanew = reader.U32(0x3C);
  return lfanew && reader.U32(*lfanew) == 0x00004550;
}

std::optional<RunnableKind> KindByContent(std::span<const std::uint8_t> data) {
  if (IsPeImage(data)) return RunnableKind::kExecutable;
  if (LooksLikeShellLink(data)) return RunnableKind::kShortcut;
  return std::nullopt;
}

// Adds the finding that a packaged file runs, when one of its names or its content says so.
// Returns the kind, if any.
std::optional<RunnableKind> JudgeRunnable(Context& context, const std::string& path,
                                          const PackagedFile& file) {
  const std::string hex = detect::hexExcerpt(file.data);
  // The label is what the document shows; the temporary path names the file that is opened.
  for (const std::string* name : {&file.name, &file.temp_path, &file.source_path}) {
    const auto judged = JudgeRunnableName(*name);
    if (!judged) continue;
    context.Add(path, detect::kCritical,
                PackagedRunnableReason(KindText(judged->kind), BaseName(*name), file.temp_path,
                                       judged->disguised),
                hex);
    return judged->kind;
  }
  if (const auto kind = KindByContent(file.data)) {
    context.Add(path, detect::kCritical,
                PackagedContentReason(KindText(*kind), file.name, file.temp_path), hex);
    return kind;
  }
  return std::nullopt;
}

}  // namespace

bool InspectPackage(Context& context, const Place& package, const PackagedFile& file) {
  const std::string inner = JoinPath(package.path, QuotedName(file.name));
  const bool deep_enough = package.depth + 1 <= context.limits.max_depth;
  if (deep_enough) {
    context.Add(package.path, detect::kInfo, PackagedFileReason(file.name, file.data.size()), "");
  } else {
    context.Add(package.path, detect::kWarning, DepthLimitReason(context.limits.max_depth),
                detect::hexExcerpt(file.data));
  }
  NotePath(context, package.path, file.source_path);
  NotePath(context, package.path, file.temp_path);
  const auto kind = JudgeRunnable(context, inner, file);
  if (file.cut_short) {
    context.Add(inner, detect::kWarning,
                PackageCutShortReason(file.name, file.declared_size, file.data.size()),
                detect::hexExcerpt(file.data));
  }
  // A packaged script runs as soon as it is opened from the document.
  if (kind == RunnableKind::kScript) {
    const std::string_view text(reinterpret_cast<const char*>(file.data.data()), file.data.size());
    if (auto judged = JudgeScriptText(text, ScriptStart::kByItself)) {
      context.Add(inner, judged->level, std::move(judged->reason), detect::hexExcerpt(file.data));
    }
  }
  if (!deep_enough) return false;
  ExamineNested(context, package, file.name, file.data);
  return true;
}

void CheckOle1Object(Context& context, const Object& object) {
  const auto ole1 = ParseOle1Object(object.bytes);
  if (!ole1) return;
  if (ole1->cut_short) {
    context.Add(object.place.path, detect::kWarning, Ole1CutShortReason(ole1->class_name),
                detect::hexExcerpt(object.bytes));
  }
  if (EqualsIgnoringAsciiCase(ole1->class_name, "Package")) {
    if (const auto file = ParsePackageNative(ole1->native)) {
      (void)InspectPackage(context, object.place, *file);
      return;
    }
  }
  // Another class's native data: an embedded compound file or ZIP package is walked.
  const std::span<const std::uint8_t> native = ole1->native;
  if (ContainerKindOf(native.first(std::min<std::size_t>(native.size(), 16))) !=
      ContainerKind::kNone) {
    ExamineNested(context, object.place, ole1->class_name, native);
  }
}

}  // namespace kestrel::deep
