// Deep inspection: what the default walk does not open. The default cascade judges every stream
// by its bytes as stored; this pass looks inside them:
// - HWP 5: the FileHeader (signature, version, properties). In a compressed document the DocInfo,
//   BodyText/Section*, BinData/* and Scripts/* streams are raw-inflated and their inflated bytes
//   analysed with the detector's checks. Encrypted, distribution and DRM documents get a finding
//   that says their content could not be inspected and why.
// - UTF-16LE text (script streams, body text, XML parts): the script markers and link/command
//   words are sought in it with the same words and rules as the cascade's byte search; hyperlink
//   fields with a dangerous target are reported with the field's text.
// - Embedded objects: a compound file (a BinData .OLE stream after its 4-byte size prefix, an
//   HWPX .ole entry) is walked like a document, an OLE package (\x01Ole10Native) yields its
//   packaged file, analysed under that file's own name, a ZIP package is walked as an archive.
// - HWPX: every entry of the package, not only BinData and the three extensions.
//
// Every finding's StreamName is the path that leads to it, its steps joined by kPathSeparator,
// for example "BIN0003.OLE › Ole10Native › payload.exe" (a step is the name the default walk
// judges: a compound file's directory entry name without its leading control characters, or a ZIP
// entry's full name). Nesting, inflated bytes and memory are bounded by Limits whatever a file
// declares; what a bound leaves unopened is said in a finding of its own, never skipped in
// silence.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "detect/detect.h"
#include "scan/error.h"
#include "scan/file.h"

namespace kestrel::deep {

// Between the steps of a finding's path: a blank, U+203A, a blank.
inline constexpr std::string_view kPathSeparator = " \u203A ";

// An object the pass took out (a stream it inflated or read, an HWPX part, an embedded compound
// file or ZIP, a packaged file, a decoded object), in the order it met it.
struct DeepObject {
  std::string path;    // through the containers, as a finding's StreamName
  std::string name;    // the name the document gave it (the last step), as the document has it
  std::string kind;    // object_kind.h: compound-file, zip, ooxml, hwpx, pe, elf, mach-o, ...
  std::string detail;  // what the kind tells besides (CLSID and class, machine, language); or ""
  std::uint64_t size = 0;  // bytes digested
  // `size` is all of the object; false: it goes on past what the caps let the pass hold, and the
  // digest is of its first `size` bytes.
  bool whole = true;
  std::string sha256;  // lower-case hex
};

// What the pass found that points somewhere (indicators.h): a URL, a host name, an IP address, a
// UNC or WebDAV path, an e-mail address, a file path or a command line, each once per file.
struct DeepIndicator {
  std::string kind;   // url, host, ip, unc, webdav, email, path, command
  std::string value;  // exact, as the document gives it (cut to 1024 bytes)
  std::string where;  // the path of the object it was first found in
  friend bool operator==(const DeepIndicator&, const DeepIndicator&) = default;
};

// What a caller of the pass does with what it takes out (kestrel-scan --extract and --yara). Each
// is optional; bytes and texts are valid only during the call. The findings a check returns are
// added as they are (their StreamName a path the check chose), counted against max_findings.
struct Hooks {
  // Every listed object and its bytes as digested, in the order they are listed.
  std::function<void(const DeepObject& object, std::span<const std::uint8_t> bytes)> on_object;
  // Every object taken out, listed or not (then only `path` and `name` are set), with its bytes.
  std::function<std::vector<detect::DetectionDetail>(const DeepObject& object,
                                                     std::span<const std::uint8_t> bytes)>
      check_object;
  // The text of every script, normalised (within its budget; past it, as it stands).
  std::function<std::vector<detect::DetectionDetail>(std::string_view path, std::string_view text)>
      check_script_text;
  // The document itself, before anything else.
  std::function<std::vector<detect::DetectionDetail>(const scan::RandomAccessFile& file)>
      check_document;
};

struct Limits {
  // Containers opened inside the document, one inside the other (the document itself is 0).
  int max_depth = 4;
  // Inflated bytes produced for the whole file, all streams and levels together. Bytes read out
  // of the streams of embedded containers count too, so that a container whose streams share
  // their sectors costs no more than this however many streams it lists.
  std::uint64_t inflated_budget = std::uint64_t{256} << 20;
  // Bytes of one inflated stream or entry that are analysed (the same 10 MiB as an HWPX entry).
  std::uint64_t stream_cap = std::uint64_t{10} << 20;
  // Bytes of an embedded container held in memory to be walked; a larger one is analysed as a
  // stream only.
  std::uint64_t container_cap = std::uint64_t{16} << 20;
  // Findings listed; past this many the rest are only counted, in one last finding whose level is
  // the worst of theirs (a report of a hostile file stays short, its verdict unchanged).
  std::size_t max_findings = 1000;
  // Central directory headers read from the ZIP archives found inside the document, all of them
  // together: an archive whose directory goes on past what is left is not opened (a finding says
  // so), however many entries its bytes list or however often one archive is shared.
  std::uint64_t nested_zip_entries = 65'536;
  // When the pass gives up: past it nothing more is read, and a finding says so. None: no limit.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Objects listed (DeepResult::objects); past this many they are only counted.
  std::size_t max_objects = 200;
  // Indicators listed (DeepResult::indicators); past this many they are only counted.
  std::size_t max_indicators = 200;
  // What the caller does beside the pass (Hooks).
  Hooks hooks = {};
};

enum class Container { kHwp, kHwpx };

// What the deep pass found, in the order it met it. `error` is present only when the memory the
// pass needs could not be had or the top-level container could not be opened again; `findings`
// is then empty.
struct DeepResult {
  std::vector<detect::DetectionDetail> findings;
  std::optional<scan::Error> error;
  // Positions in `defaults` (InspectDeep) of the default findings that the deep findings explain:
  // the object behind each was opened and found to be of a known benign kind (explained.h).
  std::vector<std::size_t> explained = {};
  // The objects taken out, at most Limits::max_objects, and how many more there were.
  std::vector<DeepObject> objects = {};
  std::uint64_t objects_omitted = 0;
  // What points somewhere, at most Limits::max_indicators, and how many more there were.
  std::vector<DeepIndicator> indicators = {};
  std::uint64_t indicators_omitted = 0;
};

// Runs the deep pass over the document in `file` (only read, left open), which the default walk
// has already opened as `container`. `defaults`: the default section's findings of the same file
// (only read), which the pass may explain.
[[nodiscard]] DeepResult InspectDeep(const scan::RandomAccessFile& file, Container container,
                                     const Limits& limits = {},
                                     std::span<const detect::DetectionDetail> defaults = {});

}  // namespace kestrel::deep
