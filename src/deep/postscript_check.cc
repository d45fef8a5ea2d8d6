#include "deep/postscript_check.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "deep/explained.h"
#include "deep/postscript_tokenizer.h"
#include "deep/texts.h"
#include "detect/detect.h"
#include "detect/texts.h"
#include "scan/byte_reader.h"

namespace kestrel::deep {
namespace {

// ---- Where the program is. ----
constexpr std::array<std::uint8_t, 4> kDosEpsMagic = {0xC5, 0xD0, 0xD3, 0xC6};
constexpr std::size_t kDosEpsHeaderSize = 30;
constexpr std::size_t kDosEpsPsOffset = 4;  // u32: where the PostScript section starts
constexpr std::size_t kDosEpsPsLength = 8;  // u32: its length
constexpr std::size_t kHeaderWindow = 1024;
// Tokens read from a headerless object, and how many of them must be operators.
constexpr std::size_t kSniffTokens = 12;
constexpr std::size_t kSniffOperators = 2;
constexpr std::array<std::string_view, 15> kPostScriptNames = {
    ".ps",  ".eps", ".epsf", ".epsi", ".ai",  ".jpg",  ".jpeg", ".png",
    ".gif", ".bmp", ".wmf",  ".emf",  ".tif", ".tiff", ".pcx"};

// ---- The closed list of drawing operators (and the stack, arithmetic, control and dictionary
// operators a drawing's procedures are written with). ----
constexpr std::string_view kDrawingOperators[] = {
    // paths and painting
    "newpath", "moveto", "rmoveto", "lineto", "rlineto", "curveto", "rcurveto", "arc", "arcn",
    "arct", "arcto", "closepath", "currentpoint", "pathbbox", "flattenpath", "reversepath",
    "strokepath", "clippath", "initclip", "clip", "eoclip", "rectclip", "rectfill", "rectstroke",
    "stroke", "fill", "eofill", "ufill", "ueofill", "ustroke", "showpage", "erasepage",
    // graphics state, colour spaces, shadings and patterns
    "gsave", "grestore", "grestoreall", "initgraphics", "setlinewidth", "setlinecap", "setlinejoin",
    "setmiterlimit", "setdash", "setflat", "setstrokeadjust", "setgray", "setrgbcolor",
    "setcmykcolor", "sethsbcolor", "setcolor", "setcolorspace", "setpattern", "setoverprint",
    "setsmoothness", "setscreen", "setcolorscreen", "sethalftone", "settransfer",
    "setcolortransfer", "setblackgeneration", "setundercolorremoval", "currentgray",
    "currentrgbcolor", "currentcmykcolor", "currentcolor", "currentcolorspace", "currentlinewidth",
    "currentdash", "currentflat", "currentlinecap", "currentlinejoin", "currentmiterlimit",
    "currentscreen", "currenttransfer", "currenthalftone", "currentoverprint", "shfill",
    "makepattern",
    // coordinates
    "matrix", "initmatrix", "identmatrix", "defaultmatrix", "currentmatrix", "setmatrix",
    "translate", "scale", "rotate", "concat", "concatmatrix", "transform", "dtransform",
    "itransform", "idtransform", "invertmatrix",
    // images (fed by procedures; currentfile only in the readhexstring idiom)
    "image", "colorimage", "imagemask",
    // text and fonts
    "findfont", "scalefont", "makefont", "setfont", "selectfont", "currentfont", "definefont",
    "findencoding", "show", "ashow", "widthshow", "awidthshow", "xshow", "yshow", "xyshow", "kshow",
    "cshow", "glyphshow", "stringwidth", "charpath", "setcachedevice", "setcachedevice2",
    "setcharwidth", "StandardEncoding", "ISOLatin1Encoding", "FontDirectory",
    // stack and arithmetic
    "pop", "exch", "dup", "copy", "index", "roll", "clear", "count", "mark", "cleartomark",
    "counttomark", "add", "sub", "mul", "div", "idiv", "mod", "neg", "abs", "ceiling", "floor",
    "round", "truncate", "sqrt", "atan", "cos", "sin", "exp", "ln", "log", "cvi", "cvr", "eq", "ne",
    "gt", "ge", "lt", "le", "and", "or", "not", "xor", "bitshift", "true", "false", "null",
    // control
    "if", "ifelse", "for", "repeat", "loop", "exit", "forall",
    // dictionaries, arrays and strings
    "dict", "begin", "end", "def", "bind", "store", "known", "where", "currentdict", "userdict",
    "globaldict", "systemdict", "get", "put", "length", "array", "astore", "aload", "string",
    "getinterval", "putinterval", "readonly", "executeonly", "type", "maxlength", "currentpacking",
    "setpacking", "languagelevel", "version",
    // save and restore, counted in pairs; load, checked against what it loads
    "save", "restore", "load"};

// Known operators that no drawing needs (a name of them is never a user's procedure).
constexpr std::string_view kOtherOperators[] = {"exec",
                                                "cvx",
                                                "cvlit",
                                                "cvn",
                                                "cvs",
                                                "stopped",
                                                "filter",
                                                "currentfile",
                                                "readhexstring",
                                                "readstring",
                                                "readline",
                                                "token",
                                                "eexec",
                                                "file",
                                                "deletefile",
                                                "renamefile",
                                                "filenameforall",
                                                "run",
                                                "closefile",
                                                "setpagedevice",
                                                "setdevice",
                                                "print",
                                                "flush",
                                                "execform",
                                                "resourceforall",
                                                "findresource",
                                                "defineresource",
                                                "undef",
                                                "quit",
                                                "superexec",
                                                "setglobal",
                                                "vmreclaim",
                                                "setuserparams",
                                                "setsystemparams",
                                                "statusdict",
                                                "serverdict"};

// The interpreter's own operators that the EPS filter exploits are built on (type confusion of
// .eqproc and .rsdparams, SAFER escapes through .forceput and device parameters).
constexpr std::string_view kInternalOperators[] = {
    ".eqproc",          ".rsdparams", ".forceput", ".forcedef", ".forceundef",
    ".putdeviceparams", ".locksafe",  ".setsafe",  ".tempfile", ".libfile",
    ".runlibfile",      ".execn",     ".systemvar"};

constexpr std::string_view kFileOperators[] = {"file", "deletefile", "renamefile", "filenameforall",
                                               "run"};

template <std::size_t N>
bool In(const std::string_view (&list)[N], std::string_view name) {
  return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

const std::unordered_set<std::string_view>& DrawingSet() {
  static const std::unordered_set<std::string_view> set(std::begin(kDrawingOperators),
                                                        std::end(kDrawingOperators));
  return set;
}

bool IsKnownOperator(std::string_view name) {
  return DrawingSet().contains(name) || In(kOtherOperators, name) || In(kInternalOperators, name);
}

// ---- The shapes of exploits, each with its level and text. ----
enum class Shape {
  kExecString,
  kExecFilter,
  kExecCurrentfile,
  kEexecOutsideFont,
  kFileOperator,
  kPipe,
  kInternalOperator,
  kSystemdictAload,
  kForallRestore,
  kLongStringIntoProcedure,
  kExecOther,
};

struct ShapeRow {
  Shape shape;
  std::string_view level;
  std::string_view text;
};

constexpr ShapeRow kShapes[] = {
    {Shape::kExecString, detect::kCritical, "문자열을 실행 코드로 바꿔 실행(cvx exec)"},
    {Shape::kExecFilter, detect::kCritical, "디코딩 필터의 출력을 실행 코드로 실행"},
    {Shape::kExecCurrentfile, detect::kCritical,
     "파일에 이어지는 데이터를 실행 코드로 실행(currentfile)"},
    {Shape::kEexecOutsideFont, detect::kCritical, "폰트가 아닌 곳의 eexec 암호화 코드 실행"},
    {Shape::kFileOperator, detect::kCritical, "파일 조작 연산자"},
    {Shape::kPipe, detect::kCritical, "%pipe% 명령 실행"},
    {Shape::kInternalOperator, detect::kCritical, "인터프리터 내부 연산자(EPS 취약점 공격 형태)"},
    {Shape::kSystemdictAload, detect::kCritical, "systemdict 프로시저를 aload로 풀어 조작"},
    {Shape::kForallRestore, detect::kCritical,
     "forall 반복 안에서 restore/putinterval로 객체 변조"},
    {Shape::kLongStringIntoProcedure, detect::kCritical,
     "매우 긴 문자열을 프로시저에 기록(putinterval)"},
    {Shape::kExecOther, detect::kWarning, "실행 코드로 바꿔 실행(cvx exec)"},
};

const ShapeRow& RowOf(Shape shape) {
  for (const ShapeRow& row : kShapes) {
    if (row.shape == shape) return row;
  }
  return kShapes[0];
}

// A string written into a procedure is "very long" from this many bytes on.
constexpr std::size_t kLongString = 1024;
// Tokens looked back over for the source of an exec and the operands of an operator.
constexpr std::size_t kWindow = 12;
// Procedure frames tracked; deeper braces are counted only.
constexpr std::size_t kMaxFrames = 256;
// Shapes listed in one finding, and bytes of one decoded stage (all stages of a program together
// stay within kMaxPsStages times that).
constexpr std::size_t kMaxShapes = 6;
constexpr std::size_t kMaxStageBytes = std::size_t{4} << 20;
// Names remembered in each of the judge's tables. A program with more distinct names than this
// is no drawing (nothing hand-made or exported is), so memory stays a small multiple of the text.
constexpr std::size_t kMaxNames = 1u << 16;

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool AllHex(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), IsHexDigit);
}

bool IsStringToken(const PsToken& t) {
  return t.kind == PsTokenKind::kString || t.kind == PsTokenKind::kHexString ||
         t.kind == PsTokenKind::kAscii85String;
}

std::string DecodeString(const PsToken& t) {
  switch (t.kind) {
    case PsTokenKind::kString:
      return DecodeLiteralString(t.text);
    case PsTokenKind::kHexString:
      return DecodeHexString(t.text);
    case PsTokenKind::kAscii85String:
      return DecodeAscii85(t.text).value_or(std::string());
    default:
      return std::string();
  }
}

// One filter of the decoding chain over `data`, as the interpreter would read it; nothing for a
// filter that is not decoded here or data it rejects.
std::optional<std::string> ApplyFilter(std::string_view filter, std::string_view data) {
  if (filter == "ASCIIHexDecode" || filter == "AHx") {
    return DecodeHexString(data.substr(0, data.find('>')));
  }
  if (filter == "ASCII85Decode" || filter == "A85") {
    while (!data.empty() && IsPsBlank(data.front())) data.remove_prefix(1);
    if (data.starts_with("<~")) data.remove_prefix(2);
    return DecodeAscii85(data.substr(0, data.find("~>")));
  }
  if (filter == "RunLengthDecode" || filter == "RL") {
    std::string out;
    for (std::size_t i = 0; i < data.size() && out.size() < kMaxStageBytes;) {
      const auto length = static_cast<unsigned char>(data[i++]);
      if (length == 128) break;
      if (length < 128) {
        const std::size_t n = std::min<std::size_t>(length + 1u, data.size() - i);
        out.append(data.substr(i, n));
        i += n;
      } else if (i < data.size()) {
        out.append(257u - length, data[i++]);
      }
    }
    return out;
  }
  // SubFileDecode ends the data at a count or a marker; the stage is judged over the rest.
  if (filter == "SubFileDecode") return std::string(data);
  return std::nullopt;
}

// Type 1 font encryption (the eexec cipher: r = 55665, c1 = 52845, c2 = 22719); the first four
// plain bytes are random and dropped.
std::string EexecDecrypt(std::string_view cipher) {
  std::uint16_t r = 55665;
  std::string plain;
  plain.reserve(cipher.size());
  for (char ch : cipher) {
    const auto c = static_cast<std::uint8_t>(ch);
    plain.push_back(static_cast<char>(c ^ (r >> 8)));
    r = static_cast<std::uint16_t>((c + r) * 52845u + 22719u);
  }
  return plain.size() > 4 ? plain.substr(4) : std::string();
}

// A token as the program wrote it, cut for a quote.
std::string Quoted(const PsToken& t) {
  const std::string text = CutText(t.text, 24);
  switch (t.kind) {
    case PsTokenKind::kLiteralName:
      return "/" + text;
    case PsTokenKind::kImmediateName:
      return "//" + text;
    case PsTokenKind::kString:
      return "(" + text + ")";
    case PsTokenKind::kHexString:
      return "<" + text + ">";
    case PsTokenKind::kAscii85String:
      return "<~" + text + "~>";
    default:
      return text;
  }
}

class Judge {
 public:
  Judge(std::string_view program, bool whole, bool decode_stages)
      : program_(program), tokens_(program), whole_(whole), decode_stages_(decode_stages) {}

  PsVerdict Run();

 private:
  struct Frame {
    bool restore = false;
    bool putinterval = false;
  };
  struct Found {
    Shape shape;
    std::string detail;
  };

  void Operator(const PsToken& t);
  void Exec(const PsToken& t);
  // True when the eexec section is a font's.
  bool Eexec(const PsToken& t);
  void AddShape(Shape shape, std::string detail, const PsToken& at);
  void NotDrawing(std::string_view name) {
    if (drawing_) first_other_ = std::string(name);
    drawing_ = false;
  }
  // A name the lists do not know: a drawing's only if the program defines it somewhere.
  void Pending(std::string_view name) {
    if (!drawing_) return;
    if (pending_.size() < kMaxNames) {
      if (pending_.insert(name).second) pending_order_.push_back(name);
    } else if (!pending_.contains(name)) {
      NotDrawing(name);
    }
  }
  void AddStage(std::string stage) {
    if (!decode_stages_ || stages_.size() >= kMaxPsStages || stage.empty()) return;
    if (stage.size() > kMaxStageBytes) stage.resize(kMaxStageBytes);
    if (xor_key_) {
      for (char& c : stage) c = static_cast<char>(c ^ *xor_key_);
    }
    stages_.push_back(std::move(stage));
  }
  // The i-th token back (1: the one before the current).
  const PsToken* Back(std::size_t i) const {
    if (i == 0 || i > seen_ || i > kWindow) return nullptr;
    return &ring_[(seen_ - i) % kWindow];
  }
  bool BackIsName(std::size_t i, std::string_view name) const {
    const PsToken* t = Back(i);
    return t != nullptr && t->kind == PsTokenKind::kName && t->text == name;
  }

  std::string_view program_;
  PsTokenizer tokens_;
  bool whole_;
  bool decode_stages_;

  std::array<PsToken, kWindow> ring_{};
  std::size_t seen_ = 0;

  std::vector<Found> found_;
  std::string evidence_;
  bool drawing_ = true;
  std::string first_other_;
  std::unordered_set<std::string_view> literal_names_;
  bool font_named_ = false;  // a /FontName or /FontType key was met: a font's clear text
  std::unordered_set<std::string_view> pending_;  // names used that the list does not know
  std::vector<std::string_view> pending_order_;   // the same, in the order first used
  std::unordered_map<std::string_view, PsToken> string_defs_;
  std::unordered_map<std::string_view, std::int64_t> integer_defs_;
  std::unordered_set<std::string_view> procedure_names_;
  std::optional<std::uint8_t> xor_key_;
  std::vector<Frame> frames_;
  std::size_t deep_frames_ = 0;
  Frame last_closed_;
  int idiom_ = 0;  // the currentfile idiom: 1 after currentfile, 2 after its string, 3 after read
  bool image_data_ = false;
  std::size_t saves_ = 0, restores_ = 0;
  std::size_t eexecs_ = 0;
  std::vector<std::string> stages_;
};

void Judge::AddShape(Shape shape, std::string detail, const PsToken& at) {
  if (found_.empty()) {
    // The evidence: the operator and the tokens before it, as written.
    for (std::size_t i = std::min<std::size_t>(seen_, 6); i >= 1; --i) {
      evidence_ += Quoted(*Back(i));
      evidence_ += ' ';
    }
    evidence_ += Quoted(at);
  }
  for (const Found& f : found_) {
    if (f.shape == shape && f.detail == detail) return;
  }
  if (found_.size() < kMaxShapes) found_.push_back({shape, std::move(detail)});
}

void Judge::Exec(const PsToken& t) {
  std::vector<std::string_view> filters;
  bool currentfile = false;
  const PsToken* source = nullptr;
  for (std::size_t i = 1; i <= kWindow; ++i) {
    const PsToken* b = Back(i);
    if (b == nullptr) break;
    if (b->kind == PsTokenKind::kLiteralName && b->text.ends_with("Decode")) {
      filters.insert(filters.begin(), b->text);
    } else if (b->kind == PsTokenKind::kName && b->text == "currentfile") {
      currentfile = true;
      break;
    } else if (source == nullptr && IsStringToken(*b)) {
      source = b;
    } else if (source == nullptr && b->kind == PsTokenKind::kName) {
      if (const auto def = string_defs_.find(b->text); def != string_defs_.end()) {
        source = &def->second;
      }
    }
  }
  std::string chain;
  for (std::string_view f : filters) chain += (chain.empty() ? "/" : " /") + std::string(f);
  if (currentfile) {
    AddShape(Shape::kExecCurrentfile, chain, t);
    if (filters.empty()) return;  // the rest of the program is read as it stands
    std::optional<std::string> data(std::string(program_.substr(tokens_.position())));
    for (std::string_view f : filters) {
      if (data) data = ApplyFilter(f, *data);
    }
    if (data) AddStage(std::move(*data));
    return;
  }
  if (source != nullptr) {
    if (xor_key_) {
      static constexpr char kHex[] = "0123456789abcdef";
      chain += std::string(chain.empty() ? "" : ", ") + "XOR 16#" + kHex[*xor_key_ >> 4] +
               kHex[*xor_key_ & 15];
    }
    AddShape(filters.empty() ? Shape::kExecString : Shape::kExecFilter, chain, t);
    std::optional<std::string> data = DecodeString(*source);
    for (std::string_view f : filters) {
      if (data) data = ApplyFilter(f, *data);
    }
    if (data) AddStage(std::move(*data));
    return;
  }
  AddShape(filters.empty() ? Shape::kExecOther : Shape::kExecFilter, chain, t);
}

bool Judge::Eexec(const PsToken& t) {
  // A font's private part: its dictionary named in the clear text before it.
  const bool font = font_named_;
  if (++eexecs_ > kMaxPsStages) return font;
  std::size_t start = tokens_.position();
  while (start < program_.size() && IsPsBlank(program_[start])) ++start;
  std::size_t end = program_.find("cleartomark", start);
  if (end == std::string_view::npos) end = program_.size();
  std::string_view data = program_.substr(start, end - start);
  std::string cipher;
  if (data.size() >= 4 && AllHex(data.substr(0, 4))) {
    std::size_t stop = 0;
    while (stop < data.size() && (IsHexDigit(data[stop]) || IsPsBlank(data[stop]))) ++stop;
    cipher = DecodeHexString(data.substr(0, stop));
  } else {
    cipher = std::string(data);
  }
  std::string plain = EexecDecrypt(cipher);
  tokens_.SkipTo(end);
  if (!font) {
    AddShape(Shape::kEexecOutsideFont, "", t);
    AddStage(std::move(plain));
    return false;
  }
  // A font's own code is not a drawing's; only the exploit shapes in it count. The font inside a
  // decoded stage or a font is not decrypted again (a chain of them would nest without end).
  if (!decode_stages_) return true;
  Judge inner(plain, true, false);
  const PsVerdict verdict = inner.Run();
  if (verdict.level == detect::kCritical) {
    for (const Found& f : inner.found_) AddShape(f.shape, f.detail, t);
  }
  return true;
}

void Judge::Operator(const PsToken& t) {
  const std::string_view name = t.text;
  // The image idiom `currentfile <string> readhexstring pop`; `currentfile eexec` starts a font's
  // private part.
  if (idiom_ == 1 && name != "eexec") {
    idiom_ = 2;  // the buffer, a string the program made
    if (IsKnownOperator(name)) {
      NotDrawing("currentfile");
    } else {
      Pending(name);
    }
    return;
  }
  if (idiom_ == 2 && name == "readhexstring") {
    idiom_ = 3;
    return;
  }
  if (idiom_ == 3 && name == "pop") {
    idiom_ = 0;
    image_data_ = true;
    return;
  }
  if (idiom_ > 1) NotDrawing("currentfile");
  idiom_ = 0;
  if (name == "def" && seen_ >= 2) {
    const PsToken* value = Back(1);
    const PsToken* key = Back(2);
    if (key->kind == PsTokenKind::kLiteralName) {
      const bool room = string_defs_.size() + integer_defs_.size() < kMaxNames;
      if (IsStringToken(*value) && (room || string_defs_.contains(key->text))) {
        string_defs_[key->text] = *value;
      }
      if (value->kind == PsTokenKind::kNumber && (room || integer_defs_.contains(key->text))) {
        if (const auto v = PsInteger(value->text)) integer_defs_[key->text] = *v;
      }
    }
  } else if (name == "xor") {
    const PsToken* key = Back(1);
    std::optional<std::int64_t> value;
    if (key != nullptr && key->kind == PsTokenKind::kNumber) value = PsInteger(key->text);
    if (key != nullptr && key->kind == PsTokenKind::kName) {
      if (const auto def = integer_defs_.find(key->text); def != integer_defs_.end()) {
        value = def->second;
      }
    }
    if (value && *value > 0 && *value < 256) xor_key_ = static_cast<std::uint8_t>(*value);
  } else if (name == "exec" || name == "stopped") {
    // Code made from data: cvx, a filter's file, or the object `token` scans out of a string.
    if (BackIsName(1, "cvx") || BackIsName(2, "cvx") || BackIsName(1, "filter") ||
        BackIsName(2, "token") || BackIsName(3, "token")) {
      Exec(t);
    }
  } else if (name == "eexec") {
    if (Eexec(t)) return;  // a font's private part
  } else if (In(kFileOperators, name)) {
    AddShape(Shape::kFileOperator, std::string(name), t);
  } else if (In(kInternalOperators, name)) {
    AddShape(Shape::kInternalOperator, std::string(name), t);
  } else if (name == "aload") {
    for (std::size_t i = 1; i <= 6; ++i) {
      if (BackIsName(i, "systemdict")) {
        AddShape(Shape::kSystemdictAload, "", t);
        break;
      }
    }
  } else if (name == "forall") {
    const PsToken* body = Back(1);
    if (body != nullptr && body->kind == PsTokenKind::kProcEnd &&
        (last_closed_.restore || last_closed_.putinterval)) {
      AddShape(Shape::kForallRestore, "", t);
    }
  } else if (name == "putinterval") {
    if (!frames_.empty()) frames_.back().putinterval = true;
    bool long_string = false;
    bool procedure = false;
    for (std::size_t i = 1; i <= kWindow; ++i) {
      const PsToken* b = Back(i);
      if (b == nullptr) break;
      if (IsStringToken(*b) && b->text.size() >= kLongString) long_string = true;
      if (b->kind == PsTokenKind::kName && b->text.size() > 0) {
        if (const auto def = string_defs_.find(b->text);
            def != string_defs_.end() && def->second.text.size() >= kLongString) {
          long_string = true;
        }
        if (procedure_names_.contains(b->text) || b->text == "cvlit") procedure = true;
      }
      if (b->kind == PsTokenKind::kProcEnd) procedure = true;
    }
    if (long_string && procedure) AddShape(Shape::kLongStringIntoProcedure, "", t);
  } else if (name == "restore") {
    if (!frames_.empty()) frames_.back().restore = true;
    if (++restores_ > saves_) NotDrawing(name);
  } else if (name == "save") {
    ++saves_;
  } else if (name == "currentfile") {
    idiom_ = 1;
    return;
  } else if (name == "load") {
    const PsToken* what = Back(1);
    if (what == nullptr || what->kind != PsTokenKind::kLiteralName) {
      NotDrawing(name);
    } else if (!DrawingSet().contains(what->text)) {
      if (IsKnownOperator(what->text)) {
        NotDrawing(what->text);
      } else {
        Pending(what->text);
      }
    }
  }
  if (DrawingSet().contains(name)) return;
  // The hex lines of an image read by the idiom.
  if (image_data_ && AllHex(name)) return;
  if (IsKnownOperator(name) || name.starts_with('.')) {
    NotDrawing(name);
  } else {
    Pending(name);
  }
}

PsVerdict Judge::Run() {
  while (const std::optional<PsToken> t = tokens_.Next()) {
    switch (t->kind) {
      case PsTokenKind::kLiteralName:
      case PsTokenKind::kImmediateName:
        if (t->text == "FontName" || t->text == "FontType") font_named_ = true;
        // The names a drawing defines matter only while the program may still be one.
        if (!drawing_) break;
        if (literal_names_.size() < kMaxNames) {
          literal_names_.insert(t->text);
        } else if (!literal_names_.contains(t->text)) {
          NotDrawing(t->text);
        }
        break;
      case PsTokenKind::kString:
      case PsTokenKind::kHexString:
      case PsTokenKind::kAscii85String: {
        const bool plain =
            t->kind == PsTokenKind::kString && t->text.find('\\') == std::string_view::npos;
        if (plain ? t->text.find("%pipe%") != std::string_view::npos
                  : DecodeString(*t).find("%pipe%") != std::string::npos) {
          AddShape(Shape::kPipe, "", *t);
        }
        if (idiom_ == 1) {
          idiom_ = 2;
        } else if (idiom_ > 1) {
          NotDrawing("currentfile");
          idiom_ = 0;
        }
        break;
      }
      case PsTokenKind::kProcBegin: {
        const PsToken* b = Back(1);
        if (b != nullptr && b->kind == PsTokenKind::kLiteralName &&
            procedure_names_.size() < kMaxNames) {
          procedure_names_.insert(b->text);
        }
        if (frames_.size() < kMaxFrames) {
          frames_.push_back(Frame{});
        } else {
          ++deep_frames_;
        }
        break;
      }
      case PsTokenKind::kProcEnd:
        if (deep_frames_ > 0) {
          --deep_frames_;
        } else if (!frames_.empty()) {
          last_closed_ = frames_.back();
          frames_.pop_back();
          if (!frames_.empty()) {
            frames_.back().restore |= last_closed_.restore;
            frames_.back().putinterval |= last_closed_.putinterval;
          }
        }
        break;
      case PsTokenKind::kName:
        Operator(*t);
        break;
      default:
        break;
    }
    if (t->kind != PsTokenKind::kName && t->kind != PsTokenKind::kString &&
        t->kind != PsTokenKind::kHexString && t->kind != PsTokenKind::kAscii85String &&
        idiom_ > 0) {
      NotDrawing("currentfile");
      idiom_ = 0;
    }
    ring_[seen_ % kWindow] = *t;
    ++seen_;
  }
  for (std::string_view name : pending_order_) {
    if (!literal_names_.contains(name)) {
      NotDrawing(name);
      break;
    }
  }
  PsVerdict verdict;
  verdict.stages = std::move(stages_);
  if (!found_.empty()) {
    verdict.level = detect::kWarning;
    std::string shapes;
    for (const Found& f : found_) {
      const ShapeRow& row = RowOf(f.shape);
      if (row.level == detect::kCritical) verdict.level = detect::kCritical;
      if (!shapes.empty()) shapes += ", ";
      shapes += row.text;
      if (!f.detail.empty()) shapes += " (" + f.detail + ")";
    }
    verdict.reason = PostScriptShapesReason(shapes, CutText(evidence_, 120));
    return verdict;
  }
  if (!tokens_.error().empty()) {
    verdict.level = detect::kWarning;
    verdict.reason = PostScriptUnreadReason(tokens_.error());
  } else if (!whole_) {
    verdict.level = detect::kWarning;
    verdict.reason = PostScriptUnreadReason("");
  } else if (!drawing_ || idiom_ > 0 || tokens_.depth() > 0) {
    verdict.level = detect::kWarning;
    verdict.reason = PostScriptOtherReason(CutText(first_other_.empty() ? "{" : first_other_, 40));
  } else {
    verdict.level = detect::kInfo;
    verdict.reason = std::string(kReasonPostScriptDrawing);
    verdict.drawing = true;
  }
  return verdict;
}

std::string_view AsText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The first tokens of a headerless object read as PostScript: they parse, are printable text,
// and name operators.
bool SniffsAsPostScript(std::string_view text) {
  const std::string_view head = text.substr(0, kHeaderWindow);
  for (char c : head) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 && !IsPsBlank(c)) return false;
    if (u >= 0x7F) return false;
  }
  PsTokenizer tokens(head);
  std::size_t count = 0;
  std::size_t operators = 0;
  while (count < kSniffTokens) {
    const std::optional<PsToken> t = tokens.Next();
    if (!t) break;
    ++count;
    if (t->kind == PsTokenKind::kName && IsKnownOperator(t->text)) ++operators;
  }
  // A token cut by the end of the window is no syntax error of the program.
  const bool parsed = tokens.error().empty() || head.size() < text.size();
  return parsed && operators >= kSniffOperators;
}

}  // namespace

std::optional<std::string_view> FindPostScript(std::string_view name,
                                               std::span<const std::uint8_t> bytes) {
  const scan::ByteReader reader(bytes);
  if (const auto magic = reader.Span(0, kDosEpsMagic.size());
      magic && std::equal(magic->begin(), magic->end(), kDosEpsMagic.begin()) &&
      reader.Contains(0, kDosEpsHeaderSize)) {
    const std::uint32_t offset = reader.U32(kDosEpsPsOffset).value_or(0);
    // Declared; not trusted: the section is cut to the bytes there are.
    const std::uint32_t length = reader.U32(kDosEpsPsLength).value_or(0);
    if (offset >= bytes.size()) return std::nullopt;
    const std::size_t take = std::min<std::size_t>(length, bytes.size() - offset);
    return AsText(bytes.subspan(offset, take));
  }
  const std::string_view text = AsText(bytes);
  std::size_t at = 0;
  while (at < text.size() && at < kHeaderWindow && IsPsBlank(text[at])) ++at;
  if (text.substr(at).starts_with("%!")) return text.substr(at);
  const std::string lower = detect::lowerName(name);
  const bool named = name == kPsStageStep ||
                     std::any_of(kPostScriptNames.begin(), kPostScriptNames.end(),
                                 [&](std::string_view ext) { return lower.ends_with(ext); });
  if (named && SniffsAsPostScript(text)) return text;
  return std::nullopt;
}

PsVerdict JudgePostScript(std::string_view program, bool whole) {
  return Judge(program, whole, true).Run();
}

void CheckPostScript(Context& context, const Object& object) {
  const std::optional<std::string_view> program = FindPostScript(object.place.step, object.bytes);
  if (!program) return;
  const PsVerdict verdict = JudgePostScript(*program, object.whole);
  const auto head = std::span(reinterpret_cast<const std::uint8_t*>(program->data()),
                              std::min<std::size_t>(program->size(), 16));
  context.Add(object.place.path, verdict.level, verdict.reason, detect::hexExcerpt(head));
  if (verdict.drawing) ExplainDrawing(context, object);
  // A stage is decoded once: what a decoded stage decodes again is only judged by its shapes.
  if (object.place.step == kPsStageStep) return;
  for (const std::string& stage : verdict.stages) {
    ExamineNested(context, object.place, kPsStageStep,
                  std::span(reinterpret_cast<const std::uint8_t*>(stage.data()), stage.size()));
  }
}

}  // namespace kestrel::deep
