#include "batch/messages.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kestrel::batch {
namespace {

struct Message {
  std::string_view english;
  std::string_view korean;
};

// One row per message; "{N}" marks where the N-th argument goes.
constexpr Message kMessages[] = {
    // Why a file was not analysed.
    {"not found", "찾을 수 없습니다"},
    {"is a folder", "폴더입니다"},
    {"is a folder (use -r to scan folders)", "폴더입니다 (폴더를 검사하려면 -r을 쓰십시오)"},
    {"not a regular file", "일반 파일이 아닙니다"},
    {"cannot open: {0}", "열 수 없습니다: {0}"},
    {"cannot read: {0}", "읽을 수 없습니다: {0}"},
    {"cannot analyse: {0}", "분석할 수 없습니다: {0}"},
    {"deep inspection failed: {0}", "심층 분석에 실패했습니다: {0}"},
    {"cannot read folder: {0}", "폴더를 읽을 수 없습니다: {0}"},
    {"empty or shorter than 2 bytes", "비어 있거나 2바이트보다 짧습니다"},
    {"larger than the size limit ({0} bytes)", "크기 제한({0} bytes)을 넘습니다"},
    {"{0} (looks like {1})", "{0} (형식 추정: {1})"},
    {"plain text", "일반 텍스트"},
    {"a PDF document", "PDF 문서"},
    {"an image", "이미지"},
    {"an HWP 3.x document (only HWP 5 and HWPX are read)",
     "HWP 3.x 문서 (HWP 5와 HWPX 문서만 읽습니다)"},
    {"a document wrapped by MarkAny DRM", "MarkAny DRM으로 감싼 문서"},
    {"XML or HTML text, as DRM wrappers write documents",
     "XML 또는 HTML 텍스트 (DRM이 문서를 이런 모양으로 감쌉니다)"},
    {"cannot create a temporary file: {0}", "임시 파일을 만들 수 없습니다: {0}"},
    {"cannot write the temporary file: {0}", "임시 파일에 쓸 수 없습니다: {0}"},
    {"cannot read standard input: {0}", "표준 입력을 읽을 수 없습니다: {0}"},
    // Quarantine.
    {"quarantine: {0}", "격리: {0}"},
    {"cannot create the quarantine folder: {0}", "격리 폴더를 만들 수 없습니다: {0}"},
    {"cannot create {0} in the quarantine folder: {1}",
     "격리 폴더에 {0} 파일을 만들 수 없습니다: {1}"},
    {"cannot write {0} in the quarantine folder", "격리 폴더에 {0} 파일을 쓸 수 없습니다"},
    {"not moved: the file changed after it was analysed (the copy is kept)",
     "옮기지 않았습니다: 분석한 뒤에 파일이 바뀌었습니다 (사본은 남겨 둡니다)"},
    {"not moved: cannot remove the original: {0} (the copy is kept)",
     "옮기지 않았습니다: 원본을 지울 수 없습니다: {0} (사본은 남겨 둡니다)"},
    {"cannot write the quarantine manifest", "격리 목록(manifest.jsonl)을 쓸 수 없습니다"},
    // Extraction.
    {"extract: {0}", "개체 추출: {0}"},
    {"cannot create the extraction folder: {0}", "추출 폴더를 만들 수 없습니다: {0}"},
    {"cannot create {0} in the extraction folder: {1}",
     "추출 폴더에 {0} 파일을 만들 수 없습니다: {1}"},
    {"cannot write {0} in the extraction folder", "추출 폴더에 {0} 파일을 쓸 수 없습니다"},
    {"cannot write the extraction manifest", "추출 목록(manifest.jsonl)을 쓸 수 없습니다"},
    {"not extracted: {0} would pass the limit of {1} bytes per document",
     "추출하지 않았습니다: {0} 파일이 문서당 한도 {1}바이트를 넘습니다"},
    {"option {0} needs option {1}", "{0} 옵션은 {1} 옵션과 함께 써야 합니다"},
    {"invalid YARA timeout: \"{0}\" (seconds, 1 to 3600)",
     "YARA 시간 제한이 올바르지 않습니다: \"{0}\" (초, 1부터 3600까지)"},
    {"YARA is not available in this build", "이 빌드에서는 YARA를 쓸 수 없습니다"},
    // The run.
    {"cannot write to standard output", "표준 출력에 쓸 수 없습니다"},
    {"cannot write to standard output: {0}", "표준 출력에 쓸 수 없습니다: {0}"},
    {"cannot read the file list: {0}", "파일 목록을 읽을 수 없습니다: {0}"},
    {"cannot open the log: {0}", "로그 파일을 열 수 없습니다: {0}"},
    {"interrupted after {0} of {1} files", "중단했습니다: 파일 {1}개 가운데 {0}개를 마쳤습니다"},
    {"{0}/{1} files, {2} MiB", "파일 {0}/{1}개, {2} MiB"},
    {"{0} files: {1} danger, {2} caution, {3} safe, {4} errors{5}; {6} bytes in {7} s",
     "파일 {0}개: 위험 {1}, 주의 {2}, 안전 {3}, 오류 {4}{5}; {6} bytes, {7}초"},
    {"1 file: {1} danger, {2} caution, {3} safe, {4} errors{5}; {6} bytes in {7} s",
     "파일 1개: 위험 {1}, 주의 {2}, 안전 {3}, 오류 {4}{5}; {6} bytes, {7}초"},
    {"{0} files: {1} danger, {2} caution, {3} safe, 1 error{5}; {6} bytes in {7} s",
     "파일 {0}개: 위험 {1}, 주의 {2}, 안전 {3}, 오류 1{5}; {6} bytes, {7}초"},
    {"1 file: {1} danger, {2} caution, {3} safe, 1 error{5}; {6} bytes in {7} s",
     "파일 1개: 위험 {1}, 주의 {2}, 안전 {3}, 오류 1{5}; {6} bytes, {7}초"},
    {", {0} skipped (not HWP/HWPX documents)", ", 건너뜀 {0} (HWP/HWPX 문서 아님)"},
    // Usage errors.
    {"Try 'kestrel-scan --help' for more information.",
     "자세한 내용은 'kestrel-scan --help'를 보십시오."},
    {"no file given", "검사할 파일이 주어지지 않았습니다"},
    {"unknown option: {0}", "알 수 없는 옵션입니다: {0}"},
    {"option {0} takes no value", "{0} 옵션은 값을 받지 않습니다"},
    {"option {0} needs a number", "{0} 옵션에는 숫자가 필요합니다"},
    {"option {0} needs a file", "{0} 옵션에는 파일이 필요합니다"},
    {"option {0} needs a pattern", "{0} 옵션에는 패턴이 필요합니다"},
    {"option {0} needs a size", "{0} 옵션에는 크기가 필요합니다"},
    {"option {0} needs a folder", "{0} 옵션에는 폴더가 필요합니다"},
    {"option {0} needs danger or caution", "{0} 옵션에는 danger 또는 caution이 필요합니다"},
    {"option {0} needs a number of seconds", "{0} 옵션에는 초 단위 숫자가 필요합니다"},
    {"invalid number of jobs: \"{0}\" (1 to 1024)",
     "작업 수가 올바르지 않습니다: \"{0}\" (1부터 1024까지)"},
    {"invalid size: \"{0}\" (a number of bytes, or with K, M or G)",
     "크기가 올바르지 않습니다: \"{0}\" (바이트 수, 또는 K, M, G를 붙인 수)"},
    {"invalid quarantine level: \"{0}\" (danger or caution)",
     "격리 수준이 올바르지 않습니다: \"{0}\" (danger 또는 caution)"},
    {"standard input (\"-\") can be read only once", "표준 입력(\"-\")은 한 번만 읽을 수 있습니다"},
    // Time limits and what could not be read.
    {"timed out after {0} s", "{0}초 제한을 넘어 분석을 중단했습니다"},
    {"invalid file timeout: \"{0}\" (seconds, 0 to 1000000)",
     "파일당 시간 제한이 올바르지 않습니다: \"{0}\" (초, 0부터 1000000까지)"},
    {"{0} entry not analysed: {1}", "항목 {0}개를 분석하지 못했습니다: {1}"},
    {"{0} entries not analysed: {1}", "항목 {0}개를 분석하지 못했습니다: {1}"},
    {"{0} stream not analysed: {1}", "스트림 {0}개를 분석하지 못했습니다: {1}"},
    {"{0} streams not analysed: {1}", "스트림 {0}개를 분석하지 못했습니다: {1}"},
    {"CRC-32 mismatch", "CRC-32 불일치"},
    {"size mismatch", "선언된 크기 불일치"},
    {"corrupt data", "압축 데이터 손상"},
    {"read error", "읽기 오류"},
    {"bad local header", "손상된 항목 헤더"},
    {"unreadable data", "읽을 수 없는 데이터"},
    {"cut short", "파일이 중간에 끊김"},
    {"broken sector chain", "끊긴 섹터 체인"},
    {"cut short or broken sector chain", "파일이 끊겼거나 섹터 체인이 끊김"},
    {"declared size beyond the file", "선언된 크기가 파일보다 큼"},
    {"sector outside the FAT", "FAT 밖의 섹터"},
    {"sector outside the mini FAT", "미니 FAT 밖의 섹터"},
    {"no mini stream", "미니 스트림 없음"},
    {"mini stream too short", "미니 스트림이 짧음"},
};

bool StartsWithKo(const char* value) {
  return value[0] == 'k' && value[1] == 'o' &&
         (value[2] == '\0' || value[2] == '_' || value[2] == '-' || value[2] == '.');
}

bool Decide() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return StartsWithKo(value);
  }
#ifdef _WIN32
  return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_KOREAN;
#else
  return false;
#endif
}

}  // namespace

bool KoreanMessages() {
  static const bool korean = Decide();
  return korean;
}

std::string Tr(std::string_view english, std::initializer_list<std::string_view> args) {
  std::string_view form = english;
  if (KoreanMessages()) {
    for (const Message& m : kMessages) {
      if (m.english == english) {
        form = m.korean;
        break;
      }
    }
  }
  std::string out;
  for (std::size_t i = 0; i < form.size(); ++i) {
    if (form[i] == '{' && i + 2 < form.size() && form[i + 2] == '}' && form[i + 1] >= '0' &&
        form[i + 1] <= '9') {
      const auto n = static_cast<std::size_t>(form[i + 1] - '0');
      if (n < args.size()) out += *(args.begin() + static_cast<std::ptrdiff_t>(n));
      i += 2;
      continue;
    }
    out += form[i];
  }
  return out;
}

}  // namespace kestrel::batch
