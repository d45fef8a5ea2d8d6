// The script check over 10 MiB scripts (the most of one object the deep pass judges) and over the
// scripts of a typical document: NormaliseScript alone, and JudgeScriptText (the JScript reading,
// normalising, the indicator search, the verdict). Shapes: plain code with no trick and no
// indicator (every pass and the whole search run to the end), dense tricks of every pass, batch
// variables, one long -EncodedCommand, and literals joined end to end with a reverse call.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "deep/script_check.h"
#include "deep/script_normaliser.h"

namespace {

using kestrel::deep::ScriptLanguage;
using kestrel::deep::ScriptStart;

constexpr std::size_t kTenMiB = std::size_t{10} << 20;

std::string Repeat(std::string_view unit, std::size_t size) {
  std::string text;
  text.reserve(size + unit.size());
  while (text.size() < size) text.append(unit);
  return text;
}

std::string Shape(int shape, std::size_t size) {
  switch (shape) {
    case 0:  // the word processor's own calls, strings and comments
      return Repeat(
          "function Fill(n) {\n  // fills the table\n  HAction.Run(\"TableCellBlock\");\n"
          "  HAction.Execute(\"InsertText\", HParameterSet.HInsertText.HSet); var s = \"항목 \" "
          "+ n;\n}\n",
          size);
    case 1:  // every trick
      return Repeat(
          "x = String.fromCharCode(87,83) + \"cr\" + 'ipt' + \"\\x2eShell\" + unescape('%41%u0042')"
          " + Chr(&H41) & ChrW(66) + [char]67 + I`E`X;\n",
          size);
    case 2:  // batch variables and carets
      return Repeat("set v=p^ow\nset \"w=ersh\"\n%v%%w%ell %comspec:~-7,3% !v:~1,2! %%a\n", size);
    case 3: {  // one -EncodedCommand of UTF-16LE text ("ab" repeated)
      std::string text = "powershell -enc ";
      text.append(Repeat("YQBiAA==", size).substr(0, size / 8 * 8));
      return text;
    }
    default:  // literals joined end to end, and a reverse call
      return "s.split('').reverse();\nx = " + Repeat("\"abcd\" + ", size) + "\"e\";\n";
  }
}

const char* kShapeNames[] = {"code", "tricks", "batch", "encoded", "joined"};

constexpr ScriptLanguage kShapeLanguages[] = {ScriptLanguage::kJScript, ScriptLanguage::kUnknown,
                                              ScriptLanguage::kBatch, ScriptLanguage::kPowerShell,
                                              ScriptLanguage::kJScript};

void BM_Normalise(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(0));
  const std::string text = Shape(shape, static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(kestrel::deep::NormaliseScript(text, kShapeLanguages[shape]));
  }
  state.SetLabel(kShapeNames[shape]);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

void BM_Judge(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(0));
  const std::string text = Shape(shape, static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        kestrel::deep::JudgeScriptText(text, ScriptStart::kWithDocument, kShapeLanguages[shape]));
  }
  state.SetLabel(kShapeNames[shape]);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

// The stock script of every saved document, and the one real script of the corpus.
void BM_JudgeTypical(benchmark::State& state) {
  const std::string stock =
      "var Documents = XHwpDocuments;\r\nvar Document = Documents.Active_XHwpDocument;\r\n\n"
      "function OnDocument_New()\r\n{\r\n\t//todo : \r\n}\r\n\r\n\n\n\n";
  const std::string combo =
      "var Documents = XHwpDocuments;\r\nvar Document = Documents.Active_XHwpDocument;\r\n"
      "var ComboBox1 = Document.XHwpFormComboBoxs.ItemFromName(\"ComboBox1\");\r\n\r\n"
      "function OnDocument_Open()\r\n{\r\n\tComboBox1.InsertString(\"봄\", 0);\r\n"
      "\tComboBox1.InsertString(\"여름\", 1);\r\n}\r\nfunction OnDocument_New()\r\n{\r\n\t//todo "
      ": \r\n}\r\n";
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        JudgeScriptText(stock, ScriptStart::kWithDocument, ScriptLanguage::kJScript));
    benchmark::DoNotOptimize(
        JudgeScriptText(combo, ScriptStart::kWithDocument, ScriptLanguage::kJScript));
  }
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int shape = 0; shape < 5; ++shape) {
    b->Args({shape, 4096});
    b->Args({shape, static_cast<std::int64_t>(kTenMiB)});
  }
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Normalise)->Apply(Sizes);
BENCHMARK(BM_Judge)->Apply(Sizes);
BENCHMARK(BM_JudgeTypical)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
