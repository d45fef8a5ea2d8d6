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
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "detect/detect.h"
#include "scan/error.h"
#include "scan/file.h"

namespace kestrel::deep {

// Between the steps of a finding's path: a blank, U+203A, a blank.
inline constexpr std::string_view kPathSeparator = " \u203A ";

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
};

// Runs the deep pass over the document in `file` (only read, left open), which the default walk
// has already opened as `container`. `defaults`: the default section's findings of the same file
// (only read), which the pass may explain.
[[nodiscard]] DeepResult InspectDeep(const scan::RandomAccessFile& file, Container container,
                                     const Limits& limits = {},
                                     std::span<const detect::DetectionDetail> defaults = {});

}  // namespace kestrel::deep
