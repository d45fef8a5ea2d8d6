#include "deep/script_indicators.h"

#include <array>

#include "deep/ascii_case.h"
#include "detect/detect.h"

namespace kestrel::deep {
namespace {

using K = IndicatorKind;
constexpr std::string_view W = detect::kWarning;
constexpr std::string_view I = detect::kInfo;
constexpr std::uint8_t kWord = kWordStart | kWordEnd;

// clang-format off
constexpr Indicator kIndicators[] = {
    // Starting programs.
    {"wscript.shell", "WScript.Shell", K::kRuns, W, "프로그램을 실행하는 개체", 0},
    {"shell.application", "Shell.Application", K::kRuns, W, "프로그램을 실행하는 개체", 0},
    {"shellexecute", "ShellExecute", K::kRuns, W, "프로그램 실행", kWordStart},
    {"cmd /c", "cmd /c", K::kRuns, W, "명령 프롬프트로 명령 실행", kWord},
    {"cmd.exe /c", "cmd.exe /c", K::kRuns, W, "명령 프롬프트로 명령 실행", kWord},
    {"cmd /k", "cmd /k", K::kRuns, W, "명령 프롬프트로 명령 실행", kWord},
    {"cmd.exe /k", "cmd.exe /k", K::kRuns, W, "명령 프롬프트로 명령 실행", kWord},
    {"start-process", "Start-Process", K::kRuns, W, "프로그램 실행", kWordStart},
    {"powershell", "PowerShell", K::kRuns, W, "PowerShell 실행", kWordStart},
    {"mshta", "mshta", K::kRuns, W, "HTML 응용 프로그램(HTA) 실행", kWord},
    {"rundll32", "rundll32", K::kRuns, W, "DLL 함수 실행", kWord},
    {"regsvr32", "regsvr32", K::kRuns, W, "DLL 등록으로 코드 실행", kWord},
    {"wmic", "wmic", K::kRuns, W, "WMI 명령으로 프로세스 실행", kWord},
    {"win32_process", "Win32_Process", K::kRuns, W, "WMI로 프로세스 생성", kWordStart},
    {"schtasks", "schtasks", K::kRuns, W, "예약 작업 명령 실행", kWord},
    {"wscript.exe", "wscript.exe", K::kRuns, W, "스크립트 호스트 실행", kWord},
    {"cscript", "cscript", K::kRuns, W, "스크립트 호스트 실행", kWord},
    // Downloading.
    {"msxml2.xmlhttp", "MSXML2.XMLHTTP", K::kDownloads, W, "인터넷에서 내려받기", kWordStart},
    {"msxml2.serverxmlhttp", "MSXML2.ServerXMLHTTP", K::kDownloads, W, "인터넷에서 내려받기", kWordStart},
    {"microsoft.xmlhttp", "Microsoft.XMLHTTP", K::kDownloads, W, "인터넷에서 내려받기", kWordStart},
    {"winhttp", "WinHttp", K::kDownloads, W, "인터넷에서 내려받기", kWordStart},
    {"net.webclient", "Net.WebClient", K::kDownloads, W, "인터넷에서 내려받기", 0},
    {"downloadstring", "DownloadString", K::kDownloads, W, "인터넷에서 내려받기", kWordStart},
    {"downloadfile", "DownloadFile", K::kDownloads, W, "인터넷에서 파일 내려받기", kWordStart},
    {"downloaddata", "DownloadData", K::kDownloads, W, "인터넷에서 내려받기", kWordStart},
    {"invoke-webrequest", "Invoke-WebRequest", K::kDownloads, W, "인터넷에서 내려받기", kWordStart},
    {"iwr", "iwr", K::kDownloads, W, "인터넷에서 내려받기", kWord},
    {"invoke-restmethod", "Invoke-RestMethod", K::kDownloads, W, "인터넷에서 내려받기", kWordStart},
    {"irm", "irm", K::kDownloads, W, "인터넷에서 내려받기", kWord},
    {"start-bitstransfer", "Start-BitsTransfer", K::kDownloads, W, "인터넷에서 파일 내려받기", kWordStart},
    {"certutil~urlcache", "certutil -urlcache", K::kDownloads, W, "certutil로 파일 내려받기", kWordStart},
    {"bitsadmin", "bitsadmin", K::kDownloads, W, "BITS로 파일 내려받기", kWord},
    {"curl", "curl", K::kDownloads, W, "인터넷에서 내려받기", kWord},
    {"wget", "wget", K::kDownloads, W, "인터넷에서 내려받기", kWord},
    {"urldownloadtofile", "URLDownloadToFile", K::kDownloads, W, "인터넷에서 파일 내려받기", kWordStart},
    // Decoding and running.
    {"iex", "IEX", K::kDecodesRuns, W, "문자열을 코드로 실행", kWord | kNotMember},
    {"invoke-expression", "Invoke-Expression", K::kDecodesRuns, W, "문자열을 코드로 실행", kWordStart},
    {"scriptblock]::create", "[ScriptBlock]::Create", K::kDecodesRuns, W, "문자열을 코드로 실행", 0},
    {"frombase64string", "FromBase64String", K::kDecodesRuns, W, "Base64로 숨긴 내용 디코딩", kWordStart},
    {"-encodedcommand", "-EncodedCommand", K::kDecodesRuns, W, "Base64로 숨긴 명령 실행", kWord},
    {"-enc", "-enc", K::kDecodesRuns, W, "Base64로 숨긴 명령 실행", kWord},
    {"eval (", "eval", K::kDecodesRuns, W, "문자열을 코드로 실행", kWordStart | kNotMember},
    {"new function (", "new Function", K::kDecodesRuns, W, "문자열을 코드로 실행", kWordStart},
    {"executeglobal", "ExecuteGlobal", K::kDecodesRuns, W, "문자열을 코드로 실행", kWord | kNotMember},
    {"execute", "Execute", K::kDecodesRuns, W, "문자열을 코드로 실행", kWord | kNotMember},
    // Writing files and the registry.
    {"adodb.stream", "ADODB.Stream", K::kWrites, W, "내려받은 내용을 파일로 쓰는 개체", kWordStart},
    {"savetofile", "SaveToFile", K::kWrites, W, "파일로 저장", kWordStart},
    {"scripting.filesystemobject", "Scripting.FileSystemObject", K::kWrites, I, "파일 시스템 접근", kWordStart},
    {"createtextfile", "CreateTextFile", K::kWrites, W, "파일 만들기", kWordStart},
    {"copyfile", "CopyFile", K::kWrites, W, "파일 복사", kWordStart},
    {"out-file", "Out-File", K::kWrites, W, "파일로 저장", kWordStart},
    {"set-content", "Set-Content", K::kWrites, W, "파일로 저장", kWordStart},
    {"add-content", "Add-Content", K::kWrites, W, "파일에 덧붙이기", kWordStart},
    {"writeallbytes", "WriteAllBytes", K::kWrites, W, "파일로 저장", kWordStart},
    {"writealltext", "WriteAllText", K::kWrites, W, "파일로 저장", kWordStart},
    {"certutil~-decode", "certutil -decode", K::kWrites, W, "certutil로 파일 디코딩", kWordStart},
    {"regwrite", "RegWrite", K::kWrites, W, "레지스트리 쓰기", kWordStart},
    {"reg add", "reg add", K::kWrites, W, "레지스트리 쓰기", kWord},
    // Starting with Windows.
    {"currentversion\\run", "CurrentVersion\\Run", K::kPersists, W, "시작 프로그램(Run 키) 등록", 0},
    {"programs\\startup", "Startup 폴더", K::kPersists, W, "시작프로그램 폴더에 넣기", 0},
    {"shell:startup", "shell:startup", K::kPersists, W, "시작프로그램 폴더에 넣기", 0},
    {"specialfolders~startup", "SpecialFolders(\"Startup\")", K::kPersists, W, "시작프로그램 폴더에 넣기", kWordStart},
    {"schtasks~/create", "schtasks /create", K::kPersists, W, "예약 작업 등록", kWordStart},
    {"register-scheduledtask", "Register-ScheduledTask", K::kPersists, W, "예약 작업 등록", kWordStart},
    // The word processor's document events.
    {"ondocument_open", "OnDocument_Open", K::kAutoRun, I, "문서를 열 때 자동 실행", 0},
    {"ondocument_new", "OnDocument_New", K::kAutoRun, I, "새 문서를 만들 때 자동 실행", 0},
    {"ondocument_close", "OnDocument_Close", K::kAutoRun, I, "문서를 닫을 때 자동 실행", 0},
    {"ondocument_beforeclose", "OnDocument_BeforeClose", K::kAutoRun, I, "문서를 닫을 때 자동 실행", 0},
    {"ondocument_beforesave", "OnDocument_BeforeSave", K::kAutoRun, I, "문서를 저장할 때 자동 실행", 0},
    {"ondocument_aftersave", "OnDocument_AfterSave", K::kAutoRun, I, "문서를 저장할 때 자동 실행", 0},
    {"ondocument_beforeprint", "OnDocument_BeforePrint", K::kAutoRun, I, "문서를 인쇄할 때 자동 실행", 0},
    {"ondocument_afterprint", "OnDocument_AfterPrint", K::kAutoRun, I, "문서를 인쇄할 때 자동 실행", 0},
    {"ondocument_", "OnDocument_*", K::kAutoRun, I, "문서 이벤트에 자동 실행", 0},
};
// clang-format on

bool IsWordChar(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Where a match of `pattern` at `at` ends, or npos.
std::size_t MatchEnd(std::string_view text, std::size_t at, std::string_view pattern) {
  constexpr std::size_t npos = std::string_view::npos;
  for (std::size_t p = 0; p < pattern.size(); ++p) {
    const char want = pattern[p];
    if (want == ' ') {
      while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
      continue;
    }
    if (want == '~') {
      const std::string_view rest = pattern.substr(p + 1);
      for (std::size_t k = 0; k <= kIndicatorGap && at + k < text.size(); ++k) {
        if (text[at + k] == '\n') break;
        if (const std::size_t end = MatchEnd(text, at + k, rest); end != npos) return end;
      }
      return npos;
    }
    if (at >= text.size() || AsciiLower(text[at]) != want) return npos;
    ++at;
  }
  return at;
}

bool Accepts(std::string_view text, std::size_t at, std::size_t end, std::uint8_t flags) {
  if ((flags & kWordStart) && at > 0 && IsWordChar(text[at - 1])) return false;
  if ((flags & kWordEnd) && end < text.size() && IsWordChar(text[end])) return false;
  if ((flags & kNotMember) && at > 0 && text[at - 1] == '.') return false;
  return true;
}

// The rows (but kAutoRun's) by the first byte of their pattern.
struct FirstByteIndex {
  std::array<std::vector<std::size_t>, 256> rows;
  FirstByteIndex() {
    for (std::size_t r = 0; r < std::size(kIndicators); ++r) {
      if (kIndicators[r].kind == K::kAutoRun) continue;
      rows[static_cast<unsigned char>(kIndicators[r].pattern.front())].push_back(r);
    }
  }
};

}  // namespace

std::span<const Indicator> ScriptIndicators() { return kIndicators; }

std::vector<IndicatorMatch> FindIndicators(std::string_view text) {
  static const FirstByteIndex index;
  constexpr std::size_t npos = std::string_view::npos;
  std::array<std::size_t, std::size(kIndicators)> first;
  first.fill(npos);
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto& rows = index.rows[static_cast<unsigned char>(AsciiLower(text[at]))];
    if (rows.empty()) continue;
    const char second = at + 1 < text.size() ? AsciiLower(text[at + 1]) : '\0';
    for (const std::size_t r : rows) {
      if (first[r] != npos) continue;
      const Indicator& row = kIndicators[r];
      // Most candidates fail on their second byte (a blank in a pattern may match nothing).
      if (row.pattern.size() > 1 && row.pattern[1] != ' ' && row.pattern[1] != '~' &&
          row.pattern[1] != second) {
        continue;
      }
      const std::size_t end = MatchEnd(text, at, row.pattern);
      if (end != npos && Accepts(text, at, end, row.flags)) first[r] = at;
    }
  }
  std::vector<IndicatorMatch> found;
  for (std::size_t r = 0; r < std::size(kIndicators); ++r) {
    if (first[r] != npos) found.push_back({&kIndicators[r], first[r]});
  }
  return found;
}

const Indicator* AutoRunIndicator(std::string_view name) {
  std::string lower;
  for (char c : name) lower.push_back(AsciiLower(c));
  const Indicator* prefix = nullptr;
  for (const Indicator& row : kIndicators) {
    if (row.kind != K::kAutoRun) continue;
    if (row.pattern == lower) return &row;
    if (row.pattern.ends_with('_') && std::string_view(lower).starts_with(row.pattern) &&
        lower.size() > row.pattern.size()) {
      prefix = &row;
    }
  }
  return prefix;
}

}  // namespace kestrel::deep
