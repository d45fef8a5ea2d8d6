// The texts of the deep pass's own findings, and the small helpers that build them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deep/executable_header.h"
#include "deep/gatherer.h"
#include "deep/hwp_records.h"
#include "deep/xor_key.h"

namespace kestrel::deep {

inline constexpr std::string_view kReasonHeaderMissing =
    "HWP 문서 헤더(FileHeader)가 없거나 손상되어 압축 여부를 알 수 없습니다";
inline constexpr std::string_view kReasonPassword =
    "암호가 설정된 문서라 본문과 내장 데이터를 검사할 수 없습니다";
inline constexpr std::string_view kReasonDistribution =
    "배포용 문서라 본문(ViewText)과 스크립트가 암호화되어 있어 검사할 수 없습니다";
inline constexpr std::string_view kReasonDrm =
    "DRM으로 보호된 문서라 본문과 내장 데이터를 검사할 수 없습니다";

// "중첩 한도(<N>단계)를 넘는 내장 개체라 열지 않았습니다"
[[nodiscard]] std::string DepthLimitReason(int max_depth);
// "압축 해제 한도(<N> MiB)에 이르러 나머지 내용은 검사하지 않았습니다"
[[nodiscard]] std::string BudgetReason(std::uint64_t budget);
// "내장 개체가 너무 커서(<N> MiB 초과) 내부를 열지 않았습니다"
[[nodiscard]] std::string ContainerCapReason(std::uint64_t cap);
// "압축 해제된 내용이 <N> MiB를 넘어 앞부분만 검사했습니다"
[[nodiscard]] std::string StreamCapReason(std::uint64_t cap);
// "위험한 하이퍼링크 대상 발견 (<match>): <target>, 표시 텍스트: \"<text>\"", the target cut to
// 200 characters and the text to 100.
[[nodiscard]] std::string HyperlinkReason(std::string_view match, std::string_view target,
                                          std::string_view text);

// "내장 개체(Compound File)를 열어 안쪽 스트림까지 검사했습니다", or "(ZIP)" and "항목".
[[nodiscard]] std::string OpenedContainerReason(ContainerKind kind);
// "OLE 패키지에 포함된 파일 검사: <name> (<N> bytes)"
[[nodiscard]] std::string PackagedFileReason(std::string_view name, std::uint64_t size);

// "이후 심층 탐지 항목 <N>개를 생략했습니다 (CRITICAL <a>개, WARNING <b>개, INFO <c>개)"
[[nodiscard]] std::string OmittedReason(std::uint64_t critical, std::uint64_t warning,
                                        std::uint64_t info);

// What embedded packages, shortcuts and OLE links carry. Every name, path, target and argument
// is cut to kQuotedLength characters.
inline constexpr std::size_t kQuotedLength = 256;
// "OLE 패키지에 [확장자를 위장한 ]<kind>(<name>)이 들어 있습니다: 문서에서 두 번 누르면
// 실행됩니다 (임시 경로: <temp>)"
[[nodiscard]] std::string PackagedRunnableReason(std::string_view kind, std::string_view name,
                                                 std::string_view temp_path, bool disguised);
// "OLE 패키지의 파일(<name>)은 내용이 <kind>입니다: 문서에서 꺼내 실행될 수 있습니다 (임시
// 경로: <temp>)"
[[nodiscard]] std::string PackagedContentReason(std::string_view kind, std::string_view name,
                                                std::string_view temp_path);
// "OLE 패키지의 파일(<name>)이 잘려 있습니다: 선언된 <declared> bytes 중 <present> bytes만 있어
// 있는 만큼 검사했습니다"
[[nodiscard]] std::string PackageCutShortReason(std::string_view name, std::uint64_t declared,
                                                std::uint64_t present);
// "바로 가기(LNK)가 명령 해석기·스크립트 호스트(<program>)를 실행합니다: 두 번 누르면 명령이
// 실행됩니다 (대상: <target>, 인수: \"<arguments>\")"
[[nodiscard]] std::string ShortcutRunsHostReason(std::string_view program, std::string_view target,
                                                 std::string_view arguments);
// "바로 가기(LNK)의 인수에 URL이 들어 있습니다: 두 번 누르면 인터넷에서 받은 내용을 실행할 수
// 있습니다 (대상: <target>, 인수: \"<arguments>\")"
[[nodiscard]] std::string ShortcutUrlReason(std::string_view target, std::string_view arguments);
// "문서 안에 바로 가기(LNK)가 있습니다: 두 번 누르면 대상이 실행됩니다 (대상: <target>, 인수:
// \"<arguments>\")"
[[nodiscard]] std::string ShortcutReason(std::string_view target, std::string_view arguments);
// "연결된 OLE 개체가 원격 파일(<target>)을 가리킵니다: 문서를 열거나 개체를 갱신하면 그 파일을
// 받아 엽니다"
[[nodiscard]] std::string RemoteOleLinkReason(std::string_view target);
// "OLE 1 개체(<class>)의 데이터가 잘려 있습니다: 있는 만큼 검사했습니다"
[[nodiscard]] std::string Ole1CutShortReason(std::string_view class_name);
// ---- Script analysis (script_check.cc). ----
// The headline of a script finding, by its level.
inline constexpr std::string_view kScriptRunsByItself = "스스로 실행되는 스크립트의 위험 동작 발견";
inline constexpr std::string_view kScriptWhenCalled =
    "스크립트의 위험 동작 발견 (스스로 실행되는 경로는 없음)";
inline constexpr std::string_view kScriptCautionByItself =
    "스스로 실행되는 스크립트의 주의 동작 발견";
inline constexpr std::string_view kScriptHarmless = "스크립트 발견 (위험 동작 없음)";
// "<headline>: <indicator>(<reason>), ...; 근거: \"<evidence>\""
[[nodiscard]] std::string ScriptReason(std::string_view headline, std::string_view indicators,
                                       std::string_view evidence);
// "스크립트 분석 한도(<N> MiB)에 이르러 나머지 스크립트는 검사하지 않았습니다"
[[nodiscard]] std::string ScriptBudgetReason(std::uint64_t budget);
// ---- End of script analysis. ----

// The first `count` characters (code points) of UTF-8 text, followed by "…" when anything was cut.
// Invalid bytes count as one character each.
[[nodiscard]] std::string CutText(std::string_view text, std::size_t count);

// ---- Bounds and objects left unopened ----

// Characters of a name, path step or label that a finding quotes.
inline constexpr std::size_t kQuotedCharacters = 256;
// A name or label from the document as a finding quotes it: the first kQuotedCharacters
// characters, then "… (<N> bytes)" with the whole length in bytes when anything was cut. Cut
// before it is escaped, so that a label of control characters costs the report no more than this.
[[nodiscard]] std::string QuotedName(std::string_view text);

// "내장 개체를 열 수 없어 검사하지 못했습니다: <why>"
[[nodiscard]] std::string UnopenedReason(std::string_view why);
// The reasons UnopenedReason gives.
inline constexpr std::string_view kWhyCompoundFile = "Compound File 구조가 손상되었습니다";
inline constexpr std::string_view kWhyDirectory =
    "디렉터리 트리가 순환하거나 손상되어 일부 스트림에 닿을 수 없습니다";
inline constexpr std::string_view kWhyZip = "ZIP 구조가 손상되었습니다";
inline constexpr std::string_view kWhyCrc = "CRC-32 불일치";
inline constexpr std::string_view kWhySize = "선언된 크기와 실제 크기가 다릅니다";
inline constexpr std::string_view kWhyCorrupt = "압축 데이터가 손상되었습니다";
inline constexpr std::string_view kWhyEntryHeader =
    "항목 헤더가 손상되었거나 지원하지 않는 압축 방식입니다";
inline constexpr std::string_view kWhyStreamRead = "스트림을 끝까지 읽을 수 없습니다";
inline constexpr std::string_view kWhyPackage = "OLE 패키지 구조를 해석할 수 없습니다";
inline constexpr std::string_view kWhyTimeout = "파일당 분석 시간 제한에 이르렀습니다";
// "보관 한도(<N> MiB)를 바깥 내장 개체가 이미 쓰고 있습니다"
[[nodiscard]] std::string HeldRoomWhy(std::uint64_t room);
// "ZIP 항목 수 한도(<N>개)를 넘었습니다"
[[nodiscard]] std::string EntryLimitWhy(std::uint64_t entries);
// "스트림 <N>개를 끝까지 읽지 못해 검사하지 못했습니다 (첫 번째: <name>, <why>)"
[[nodiscard]] std::string UnreadStreamsReason(std::uint64_t count, std::string_view first,
                                              std::string_view why);

// Why a scanner could not read a stream to its end (scan::Unread::why), as the findings say it.
[[nodiscard]] std::string_view UnreadWhy(std::string_view scanner_why);

// A size in MiB as the texts print it: whole MiB, or with up to two decimals below that.
[[nodiscard]] std::string MiB(std::uint64_t bytes);

// ---- Links by where they lead (link_target.cc). ----

enum class LinkDanger {
  kScheme,      // a protocol handler's scheme ("ms-msdt")
  kWebDav,      // a UNC path to a WebDAV server (the host: "host@ssl")
  kUnc,         // a UNC path or network URL (the host)
  kProgram,     // a command interpreter or script host (its name)
  kExtension,   // an executable or script by its extension (".exe")
  kUserFolder,  // a user's temporary or AppData folder ("\\appdata\\")
};
// "위험한 링크 대상 발견 (<what> <word>): <target>, 표시 텍스트: \"<shown>\" - <why>", the target
// cut to 200 characters and the shown text to 100; without the shown text when it is empty.
// `fetched`: the viewer fetches the target as the document opens (a linked image), which the
// sentence of a network path says.
[[nodiscard]] std::string DangerousLinkReason(LinkDanger danger, std::string_view word,
                                              std::string_view target, std::string_view shown,
                                              bool fetched = false);
// "문서의 외부 링크: <target>, 표시 텍스트: \"<shown>\"" ("메일 주소 링크" for mailto:), cut as
// above.
[[nodiscard]] std::string ListedLinkReason(bool mail, std::string_view target,
                                           std::string_view shown);

}  // namespace kestrel::deep

// ---- PostScript and the default findings the deep pass explains. ----
namespace kestrel::deep {

inline constexpr std::string_view kReasonPostScriptDrawing = "EPS 그림: 실행 코드 없음";
// "PostScript 공격 코드 형태 발견: <shapes>: \"<evidence>\""
[[nodiscard]] std::string PostScriptShapesReason(std::string_view shapes,
                                                 std::string_view evidence);
// "PostScript 프로그램에 그리기 외의 연산자가 있어 그림으로 확인되지 않았습니다 (<name>)"
[[nodiscard]] std::string PostScriptOtherReason(std::string_view name);
// "PostScript 프로그램을 끝까지 읽을 수 없어 그림으로 확인되지 않았습니다 (<error>)", or, for a
// program longer than what is held, "(앞부분만 검사)".
[[nodiscard]] std::string PostScriptUnreadReason(std::string_view error);

// "기본 검사의 고밀도 데이터 경고 설명: 압축된 <kind> 개체이며 내부에서 위협이 발견되지
// 않았습니다" ("내장된" for an object stored as it is).
[[nodiscard]] std::string ExplainedDensityReason(std::string_view kind, bool compressed);
inline constexpr std::string_view kReasonExplainedEps =
    "기본 검사의 EPS 경고 설명: 그리기 명령만 있는 EPS 그림이며 실행 코드가 없습니다";

// ---- Executables inside objects, and the record structure of HWP streams ----

// "오프셋 <N>에 실행 파일(<format>, <machine>)이 들어 있습니다: 문서에 실행 파일이 들어 있을 까닭이
// 없으니 악성 코드를 떨어뜨리려는 것일 수 있습니다"
[[nodiscard]] std::string ExecutableReason(const ExecutableHeader& header);
// "오프셋 <N>에 <key>로 인코딩해 숨긴 실행 파일(PE, <machine>)이 있습니다: 검사를 피하려고
// 실행 파일을 감추는 수법입니다", the key as "1바이트 XOR 키 0x5a", "1바이트 ADD 키 0x10",
// "ROL 3비트" or "<n>바이트 반복 XOR 키 12 34 ...".
[[nodiscard]] std::string EncodedExecutableReason(const EncodedPe& encoded);
inline constexpr std::string_view kReasonTruncatedExecutable =
    "잘린 실행 파일: 나머지는 다른 곳에 있을 수 있습니다";
// kReasonTruncatedExecutable, then " (오프셋 <N>의 PE 헤더가 밝힌 <declared>바이트 중
// <held>바이트만 있습니다)".
[[nodiscard]] std::string TruncatedExecutableReason(std::uint64_t offset, std::uint64_t declared,
                                                    std::uint64_t held);
inline constexpr std::string_view kReasonRecordStructure =
    "비정상적인 레코드 구조: 문서 뷰어의 파서를 노린 공격일 수 있습니다";
// kReasonRecordStructure, then " (오프셋 <N>, 태그 0x<tag>: <what>)" and ", 이상 <n>곳" when
// there are more.
[[nodiscard]] std::string RecordStructureReason(const RecordWalk& walk);

}  // namespace kestrel::deep

// ---- The objects the deep pass takes out. ----
namespace kestrel::deep {

struct DeepObject;

inline constexpr std::string_view kObjectsHeading = "[ 내장 개체 ]";
// "- <path>: <kind>[ (<detail>)], <size>바이트[(앞부분만)], SHA-256 <hex>", the path cut to 256
// characters; the kind in Korean.
[[nodiscard]] std::string ObjectLine(const DeepObject& object);
// "- 그 밖의 개체 <n>개 (목록 생략)"
[[nodiscard]] std::string ObjectsOmittedLine(std::uint64_t count);

}  // namespace kestrel::deep

// ---- What the document points at. ----
namespace kestrel::deep {

struct DeepIndicator;

inline constexpr std::string_view kIndicatorsHeading = "[ 추출된 지표 ]";
// "- <kind>: <defanged value> (<where>)", the value cut to 256 characters and the path too.
[[nodiscard]] std::string IndicatorLine(const DeepIndicator& indicator, std::string_view defanged);
// "- 그 밖의 지표 <n>개 (목록 생략)"
[[nodiscard]] std::string IndicatorsOmittedLine(std::uint64_t count);

}  // namespace kestrel::deep

// ---- The analyst's own YARA rules. ----
namespace kestrel::deep {

// The path of a finding about the document as a whole.
inline constexpr std::string_view kWholeDocument = "(문서 전체)";
// "YARA 규칙 일치[ (정규화된 스크립트)]: <rule>[ [<tag>, ...]][ (threat_level <n>)][ -
// <description>]", the rule, tags and description cut (64, 64 each, 200 characters).
[[nodiscard]] std::string YaraMatchReason(std::string_view rule,
                                          const std::vector<std::string>& tags,
                                          std::string_view description,
                                          std::optional<std::int64_t> threat_level,
                                          bool script_text);
// "YARA 규칙 검사가 <n>초 안에 끝나지 않아 중단했습니다[ (정규화된 스크립트)]"
[[nodiscard]] std::string YaraTimeoutReason(int seconds, bool script_text);
// "YARA 규칙 검사 실패: <error>"
[[nodiscard]] std::string YaraErrorReason(std::string_view error);

}  // namespace kestrel::deep

namespace kestrel::deep {

// Objects of Office documents and RTF documents inside objects.

// "수식 편집기 3.0(Equation.3) 개체가 들어 있습니다: 알려진 취약점으로 악성 코드를 실행하는 데
// 쓰이는 개체입니다", from its class id or class name.
inline constexpr std::string_view kReasonEquationEditor =
    "수식 편집기 3.0(Equation.3) 개체가 들어 있습니다: 알려진 취약점으로 악성 코드를 실행하는 데 "
    "쓰이는 개체입니다";
// "RTF 문서에 OLE 개체(<class>)가 들어 있어 안쪽까지 검사했습니다"
[[nodiscard]] std::string RtfObjectReason(std::string_view class_name);
// "RTF 문서의 OLE 개체 데이터(\objdata)가 OLE 개체 형식이 아닙니다: 검사를 피하려고 변형했을 수
// 있습니다"
inline constexpr std::string_view kReasonRtfObjdataMalformed =
    "RTF 문서의 OLE 개체 데이터(\\objdata)가 OLE 개체 형식이 아닙니다: 검사를 피하려고 변형했을 수 "
    "있습니다";
// "RTF 문서의 연결 개체(<class>)가 외부 파일을 가리킵니다: <topic>"
[[nodiscard]] std::string RtfLinkedObjectReason(std::string_view class_name,
                                                std::string_view topic);
// The reason of an RTF object that asks to be refreshed on opening: `reason`, then " (\objupdate:
// 문서를 열면 누르지 않아도 개체가 실행됩니다)".
[[nodiscard]] std::string RtfUpdatesReason(std::string_view reason);
// "매크로 포함: 내장 문서에 VBA 매크로(<name>)가 들어 있습니다: 매크로를 허용하면 문서를 열 때
// 실행될 수 있습니다"
[[nodiscard]] std::string MacroReason(std::string_view name);
// "원격 서식 파일 삽입(<kind>): 문서를 열면 외부 주소에서 내용을 불러와 실행할 수 있습니다: <url>"
[[nodiscard]] std::string RemoteTemplateReason(std::string_view kind, std::string_view url);
// "외부 하이퍼링크: <url>"
[[nodiscard]] std::string ExternalHyperlinkReason(std::string_view url);
// "외부 참조(<kind>): <url>"
[[nodiscard]] std::string ExternalReferenceReason(std::string_view kind, std::string_view url);

}  // namespace kestrel::deep
