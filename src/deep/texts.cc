#include "deep/texts.h"

#include <array>
#include <cstdio>

#include "deep/deep.h"

namespace kestrel::deep {

std::string MiB(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB);
  // Limits below a whole MiB come only from tests and fuzzers; two decimals are enough there.
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(bytes) / static_cast<double>(kMiB));
  return text;
}

std::string DepthLimitReason(int max_depth) {
  return "중첩 한도(" + std::to_string(max_depth) + "단계)를 넘는 내장 개체라 열지 않았습니다";
}

std::string BudgetReason(std::uint64_t budget) {
  return "압축 해제 한도(" + MiB(budget) + " MiB)에 이르러 나머지 내용은 검사하지 않았습니다";
}

std::string ContainerCapReason(std::uint64_t cap) {
  return "내장 개체가 너무 커서(" + MiB(cap) + " MiB 초과) 내부를 열지 않았습니다";
}

std::string StreamCapReason(std::uint64_t cap) {
  return "압축 해제된 내용이 " + MiB(cap) + " MiB를 넘어 앞부분만 검사했습니다";
}

std::string OpenedContainerReason(ContainerKind kind) {
  if (kind == ContainerKind::kZip) return "내장 개체(ZIP)를 열어 안쪽 항목까지 검사했습니다";
  return "내장 개체(Compound File)를 열어 안쪽 스트림까지 검사했습니다";
}

std::string PackagedFileReason(std::string_view name, std::uint64_t size) {
  return "OLE 패키지에 포함된 파일 검사: " + QuotedName(name) + " (" + std::to_string(size) +
         " bytes)";
}

std::string OmittedReason(std::uint64_t critical, std::uint64_t warning, std::uint64_t info) {
  return "이후 심층 탐지 항목 " + std::to_string(critical + warning + info) +
         "개를 생략했습니다 (CRITICAL " + std::to_string(critical) + "개, WARNING " +
         std::to_string(warning) + "개, INFO " + std::to_string(info) + "개)";
}

std::string CutText(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; seen < count; ++seen) {
    if (at >= text.size()) return std::string(text);
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80    ? 1
                         : lead >= 0xF0 ? 4
                         : lead >= 0xE0 ? 3
                         : lead >= 0xC0 ? 2
                                        : 1;
    // A sequence cut off by the end of the text, or with a byte that does not continue it, is
    // taken one byte at a time.
    if (length > text.size() - at) length = 1;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) length = 1;
    }
    at += length;
  }
  if (at >= text.size()) return std::string(text);
  return std::string(text.substr(0, at)) + "\u2026";
}

std::string HyperlinkReason(std::string_view match, std::string_view target,
                            std::string_view text) {
  return "위험한 하이퍼링크 대상 발견 (" + CutText(match, kQuotedCharacters) +
         "): " + CutText(target, 200) + ", 표시 텍스트: \"" + CutText(text, 100) + "\"";
}

// ---- Bounds and objects left unopened ----

std::string QuotedName(std::string_view text) {
  std::string cut = CutText(text, kQuotedCharacters);
  if (cut != text) {  // something was cut
    cut += " (" + std::to_string(text.size()) + " bytes)";
  }
  return cut;
}

std::string UnopenedReason(std::string_view why) {
  return "내장 개체를 열 수 없어 검사하지 못했습니다: " + std::string(why);
}

std::string HeldRoomWhy(std::uint64_t room) {
  return "보관 한도(" + MiB(room) + " MiB)를 바깥 내장 개체가 이미 쓰고 있습니다";
}

std::string EntryLimitWhy(std::uint64_t entries) {
  return "ZIP 항목 수 한도(" + std::to_string(entries) + "개)를 넘었습니다";
}

std::string UnreadStreamsReason(std::uint64_t count, std::string_view first, std::string_view why) {
  return "스트림 " + std::to_string(count) +
         "개를 끝까지 읽지 못해 검사하지 못했습니다 (첫 번째: " + QuotedName(first) + ", " +
         std::string(why) + ")";
}

}  // namespace kestrel::deep

namespace kestrel::deep {

std::string_view UnreadWhy(std::string_view scanner_why) {
  if (scanner_why == "cut short") return "파일이 중간에 끊겨 있습니다";
  if (scanner_why == "declared size beyond the file") return "선언된 크기가 파일보다 큽니다";
  if (scanner_why == "broken sector chain") return "섹터 체인이 끊겨 있습니다";
  if (scanner_why == "CRC-32 mismatch") return kWhyCrc;
  if (scanner_why == "size mismatch") return kWhySize;
  if (scanner_why == "corrupt data") return kWhyCorrupt;
  return "섹터 체인을 따라갈 수 없습니다";
}

// What embedded packages, shortcuts and OLE links carry.

namespace {

std::string Quoted(std::string_view text) { return CutText(text, kQuotedLength); }

std::string TargetAndArguments(std::string_view target, std::string_view arguments) {
  return " (대상: " + (target.empty() ? std::string("(없음)") : Quoted(target)) + ", 인수: \"" +
         Quoted(arguments) + "\")";
}

}  // namespace

std::string PackagedRunnableReason(std::string_view kind, std::string_view name,
                                   std::string_view temp_path, bool disguised) {
  return "OLE 패키지에 " + std::string(disguised ? "확장자를 위장한 " : "") + std::string(kind) +
         "(" + Quoted(name) +
         ")이 들어 있습니다: 문서에서 두 번 누르면 실행됩니다 (임시 경로: " + Quoted(temp_path) +
         ")";
}

std::string PackagedContentReason(std::string_view kind, std::string_view name,
                                  std::string_view temp_path) {
  return "OLE 패키지의 파일(" + Quoted(name) + ")은 내용이 " + std::string(kind) +
         "입니다: 문서에서 꺼내 실행될 수 있습니다 (임시 경로: " + Quoted(temp_path) + ")";
}

std::string PackageCutShortReason(std::string_view name, std::uint64_t declared,
                                  std::uint64_t present) {
  return "OLE 패키지의 파일(" + Quoted(name) + ")이 잘려 있습니다: 선언된 " +
         std::to_string(declared) + " bytes 중 " + std::to_string(present) +
         " bytes만 있어 있는 만큼 검사했습니다";
}

std::string ShortcutRunsHostReason(std::string_view program, std::string_view target,
                                   std::string_view arguments) {
  return "바로 가기(LNK)가 명령 해석기·스크립트 호스트(" + Quoted(program) +
         ")를 실행합니다: 두 번 누르면 명령이 실행됩니다" + TargetAndArguments(target, arguments);
}

std::string ShortcutUrlReason(std::string_view target, std::string_view arguments) {
  return "바로 가기(LNK)의 인수에 URL이 들어 있습니다: 두 번 누르면 인터넷에서 받은 내용을 실행할 "
         "수 있습니다" +
         TargetAndArguments(target, arguments);
}

std::string ShortcutReason(std::string_view target, std::string_view arguments) {
  return "문서 안에 바로 가기(LNK)가 있습니다: 두 번 누르면 대상이 실행됩니다" +
         TargetAndArguments(target, arguments);
}

std::string RemoteOleLinkReason(std::string_view target) {
  return "연결된 OLE 개체가 원격 파일(" + Quoted(target) +
         ")을 가리킵니다: 문서를 열거나 개체를 갱신하면 그 파일을 받아 엽니다";
}

std::string Ole1CutShortReason(std::string_view class_name) {
  return "OLE 1 개체(" + Quoted(class_name) + ")의 데이터가 잘려 있습니다: 있는 만큼 검사했습니다";
}
// ---- Script analysis (script_check.cc). ----
std::string ScriptReason(std::string_view headline, std::string_view indicators,
                         std::string_view evidence) {
  return std::string(headline) + ": " + std::string(indicators) + "; 근거: \"" +
         std::string(evidence) + "\"";
}
std::string ScriptBudgetReason(std::uint64_t budget) {
  return "스크립트 분석 한도(" + MiB(budget) +
         " MiB)에 이르러 나머지 스크립트는 검사하지 않았습니다";
}
// ---- End of script analysis. ----

}  // namespace kestrel::deep

// ---- PostScript and the default findings the deep pass explains. ----
namespace kestrel::deep {

std::string PostScriptShapesReason(std::string_view shapes, std::string_view evidence) {
  return "PostScript 공격 코드 형태 발견: " + std::string(shapes) + ": \"" + std::string(evidence) +
         "\"";
}

std::string PostScriptOtherReason(std::string_view name) {
  return "PostScript 프로그램에 그리기 외의 연산자가 있어 그림으로 확인되지 않았습니다 (" +
         std::string(name) + ")";
}

std::string PostScriptUnreadReason(std::string_view error) {
  return "PostScript 프로그램을 끝까지 읽을 수 없어 그림으로 확인되지 않았습니다 (" +
         (error.empty() ? std::string("앞부분만 검사") : std::string(error)) + ")";
}

std::string ExplainedDensityReason(std::string_view kind, bool compressed) {
  return "기본 검사의 고밀도 데이터 경고 설명: " + std::string(compressed ? "압축된 " : "내장된 ") +
         std::string(kind) + " 개체이며 내부에서 위협이 발견되지 않았습니다";
}

// ---- Links by where they lead (link_target.cc). ----

namespace {

struct LinkDangerText {
  std::string_view what;  // followed by the rule's word, unless empty
  bool with_word;
  std::string_view why;
};

LinkDangerText TextOf(LinkDanger danger) {
  constexpr std::string_view kRemote =
      "누르면 원격지의 파일이 열리거나 실행되고, 접속할 때 Windows 로그인 정보가 전송될 수 "
      "있습니다";
  switch (danger) {
    case LinkDanger::kScheme:
      return {"프로토콜 처리기", true,
              "누르면 문서 밖의 Windows 프로그램이 링크 대상을 열거나 실행합니다"};
    case LinkDanger::kWebDav:
      return {"WebDAV 원격 폴더", true, kRemote};
    case LinkDanger::kUnc:
      return {"원격 공유 폴더", true, kRemote};
    case LinkDanger::kProgram:
      return {"명령 해석기/스크립트 호스트", true, "누르면 명령이나 스크립트가 실행됩니다"};
    case LinkDanger::kExtension:
      return {"실행 파일/스크립트", true, "누르면 프로그램이나 스크립트가 실행될 수 있습니다"};
    case LinkDanger::kUserFolder:
      return {"사용자 임시/AppData 폴더", false,
              "악성 코드가 내려놓은 파일이 흔히 실행되는 위치입니다"};
  }
  return {"", false, ""};
}

std::string TargetAndShown(std::string_view target, std::string_view shown) {
  std::string text = CutText(target, 200);
  if (!shown.empty()) text += ", 표시 텍스트: \"" + CutText(shown, 100) + "\"";
  return text;
}

}  // namespace

std::string DangerousLinkReason(LinkDanger danger, std::string_view word, std::string_view target,
                                std::string_view shown, bool fetched) {
  LinkDangerText text = TextOf(danger);
  if (fetched && (danger == LinkDanger::kUnc || danger == LinkDanger::kWebDav)) {
    text.why =
        "문서를 열면 원격지에서 파일을 가져오고, 이때 Windows 로그인 정보가 전송될 수 있습니다";
  }
  std::string what(text.what);
  if (text.with_word) what += " " + CutText(word, 64);
  return "위험한 링크 대상 발견 (" + what + "): " + TargetAndShown(target, shown) + " - " +
         std::string(text.why);
}

std::string ListedLinkReason(bool mail, std::string_view target, std::string_view shown) {
  return std::string(mail ? "문서의 메일 주소 링크: " : "문서의 외부 링크: ") +
         TargetAndShown(target, shown);
}

// ---- Executables inside objects, and the record structure of HWP streams ----

namespace {

std::string Hex(std::uint64_t value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
  return text;
}

std::string KeyText(const EncodedPe& encoded) {
  const std::uint8_t first = encoded.key.empty() ? 0 : encoded.key.front();
  switch (encoded.kind) {
    case KeyKind::kXor:
      return "1바이트 XOR 키 " + Hex(first, 2);
    case KeyKind::kAdd:
      return "1바이트 ADD 키 " + Hex(first, 2);
    case KeyKind::kRol:
      return "ROL " + std::to_string(first) + "비트";
    case KeyKind::kRepeatingXor:
      break;
  }
  std::string text = std::to_string(encoded.key.size()) + "바이트 반복 XOR 키";
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const std::uint8_t b : encoded.key) {
    text += ' ';
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

std::string_view FaultText(RecordFault fault) {
  switch (fault) {
    case RecordFault::kSizePastEnd:
      return "레코드 크기가 스트림 끝을 넘습니다";
    case RecordFault::kLevelJump:
      return "앞 레코드보다 두 단계 이상 깊은 레코드입니다";
    case RecordFault::kLayoutSize:
      return "고정 구조 레코드의 크기가 형식과 크게 다릅니다";
    case RecordFault::kTrailingBytes:
      return "마지막 레코드 뒤에 바이트가 남아 있습니다";
  }
  return "";
}

}  // namespace

std::string ExecutableReason(const ExecutableHeader& header) {
  return "오프셋 " + std::to_string(header.offset) + "에 실행 파일(" +
         std::string(FormatName(header.format)) + ", " + std::string(header.machine) +
         ")이 들어 있습니다: 문서에 실행 파일이 들어 있을 까닭이 없으니 악성 코드를 떨어뜨리려는 "
         "것일 수 있습니다";
}

std::string EncodedExecutableReason(const EncodedPe& encoded) {
  return "오프셋 " + std::to_string(encoded.header.offset) + "에 " + KeyText(encoded) +
         "로 인코딩해 숨긴 실행 파일(PE, " + std::string(encoded.header.machine) +
         ")이 있습니다: 검사를 피하려고 실행 파일을 감추는 수법입니다";
}

std::string TruncatedExecutableReason(std::uint64_t offset, std::uint64_t declared,
                                      std::uint64_t held) {
  return std::string(kReasonTruncatedExecutable) + " (오프셋 " + std::to_string(offset) +
         "의 PE 헤더가 밝힌 " + std::to_string(declared) + "바이트 중 " + std::to_string(held) +
         "바이트만 있습니다)";
}

std::string RecordStructureReason(const RecordWalk& walk) {
  std::string text =
      std::string(kReasonRecordStructure) + " (오프셋 " + std::to_string(walk.first_offset);
  if (walk.first && *walk.first != RecordFault::kTrailingBytes) {
    text += ", 태그 " + Hex(walk.first_tag, 3);
  }
  text += ": ";
  text += walk.first ? FaultText(*walk.first) : "";
  if (walk.faults > 1) text += ", 이상 " + std::to_string(walk.faults) + "곳";
  return text + ")";
}

}  // namespace kestrel::deep

// ---- The objects the deep pass takes out. ----
namespace kestrel::deep {
namespace {

struct KindName {
  std::string_view kind, name;
};
constexpr std::array<KindName, 14> kKindNames = {{
    {"compound-file", "OLE 복합 문서"},
    {"zip", "ZIP 압축 파일"},
    {"ooxml", "OOXML 문서"},
    {"hwpx", "HWPX 문서"},
    {"pe", "PE 실행 파일"},
    {"elf", "ELF 실행 파일"},
    {"mach-o", "Mach-O 실행 파일"},
    {"script", "스크립트"},
    {"postscript", "PostScript"},
    {"eps", "EPS 그림"},
    {"image", "이미지"},
    {"text", "텍스트"},
    {"data", "데이터"},
    {"", ""},
}};

}  // namespace

std::string ObjectLine(const DeepObject& object) {
  std::string_view name = object.kind;
  for (const KindName& k : kKindNames) {
    if (k.kind == object.kind) name = k.name;
  }
  std::string line = "- " + CutText(object.path, 256) + ": " + std::string(name);
  if (!object.detail.empty()) line += " (" + CutText(object.detail, 128) + ")";
  line += ", " + std::to_string(object.size) + "바이트";
  if (!object.whole) line += "(앞부분만)";
  line += ", SHA-256 " + object.sha256;
  return line;
}

std::string ObjectsOmittedLine(std::uint64_t count) {
  return "- 그 밖의 개체 " + std::to_string(count) + "개 (목록 생략)";
}

}  // namespace kestrel::deep

// ---- What the document points at. ----
namespace kestrel::deep {
namespace {

constexpr std::array<KindName, 8> kIndicatorNames = {{
    {"url", "URL"},
    {"host", "호스트"},
    {"ip", "IP 주소"},
    {"unc", "UNC 경로"},
    {"webdav", "WebDAV 경로"},
    {"email", "메일 주소"},
    {"path", "파일 경로"},
    {"command", "명령줄"},
}};

}  // namespace

std::string IndicatorLine(const DeepIndicator& indicator, std::string_view defanged) {
  std::string_view name = indicator.kind;
  for (const KindName& k : kIndicatorNames) {
    if (k.kind == indicator.kind) name = k.name;
  }
  return "- " + std::string(name) + ": " + CutText(defanged, 256) + " (" +
         CutText(indicator.where, 256) + ")";
}

std::string IndicatorsOmittedLine(std::uint64_t count) {
  return "- 그 밖의 지표 " + std::to_string(count) + "개 (목록 생략)";
}

}  // namespace kestrel::deep

// ---- The analyst's own YARA rules. ----
namespace kestrel::deep {

std::string YaraMatchReason(std::string_view rule, const std::vector<std::string>& tags,
                            std::string_view description, std::optional<std::int64_t> threat_level,
                            bool script_text) {
  std::string reason = script_text ? "YARA 규칙 일치 (정규화된 스크립트): " : "YARA 규칙 일치: ";
  reason += CutText(rule, 64);
  if (!tags.empty()) {
    reason += " [";
    for (std::size_t i = 0; i < tags.size() && i < 8; ++i) {
      if (i > 0) reason += ", ";
      reason += CutText(tags[i], 64);
    }
    reason += "]";
  }
  if (threat_level) reason += " (threat_level " + std::to_string(*threat_level) + ")";
  if (!description.empty()) reason += " - " + CutText(description, 200);
  return reason;
}

std::string YaraTimeoutReason(int seconds, bool script_text) {
  return "YARA 규칙 검사가 " + std::to_string(seconds) + "초 안에 끝나지 않아 중단했습니다" +
         (script_text ? " (정규화된 스크립트)" : "");
}

std::string YaraErrorReason(std::string_view error) {
  return "YARA 규칙 검사 실패: " + CutText(error, 200);
}

}  // namespace kestrel::deep

namespace kestrel::deep {

// Objects of Office documents and RTF documents inside objects.

std::string RtfObjectReason(std::string_view class_name) {
  return "RTF 문서에 OLE 개체(" + CutText(class_name, kQuotedLength) +
         ")가 들어 있어 안쪽까지 검사했습니다";
}

std::string RtfLinkedObjectReason(std::string_view class_name, std::string_view topic) {
  return "RTF 문서의 연결 개체(" + CutText(class_name, kQuotedLength) +
         ")가 외부 파일을 가리킵니다: " + CutText(topic, kQuotedLength);
}

std::string RtfUpdatesReason(std::string_view reason) {
  return std::string(reason) + " (\\objupdate: 문서를 열면 누르지 않아도 개체가 실행됩니다)";
}

std::string MacroReason(std::string_view name) {
  return "매크로 포함: 내장 문서에 VBA 매크로(" + CutText(name, kQuotedLength) +
         ")가 들어 있습니다: 매크로를 허용하면 문서를 열 때 실행될 수 있습니다";
}

std::string RemoteTemplateReason(std::string_view kind, std::string_view url) {
  return "원격 서식 파일 삽입(" + CutText(kind, kQuotedLength) +
         "): 문서를 열면 외부 주소에서 내용을 불러와 실행할 수 있습니다: " +
         CutText(url, kQuotedLength);
}

std::string ExternalHyperlinkReason(std::string_view url) {
  return "외부 하이퍼링크: " + CutText(url, kQuotedLength);
}

std::string ExternalReferenceReason(std::string_view kind, std::string_view url) {
  return "외부 참조(" + CutText(kind, kQuotedLength) + "): " + CutText(url, kQuotedLength);
}

}  // namespace kestrel::deep
