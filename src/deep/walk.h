// The walk over embedded content: what a stream's or entry's bytes are, and what is done with
// them. Containers (compound files, OLE packages, ZIP archives) are opened and their parts walked
// one level deeper; everything else is judged by the detector's cascade under the last step of its
// path, and searched as text where it is text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "deep/context.h"
#include "deep/gatherer.h"
#include "scan/cfb_reader.h"
#include "scan/file.h"

namespace kestrel::deep {

// How the text of a stream is searched besides the cascade's own byte searches.
enum class TextKind {
  kNone,
  kUtf16,       // UTF-16LE text: script markers and link/command words
  kHwpSection,  // HWP body text records: hyperlink fields, and the UTF-16LE search
  kXml,         // HWPX XML: hyperlink fields, and the UTF-16LE search when it is UTF-16
};

struct Place {
  std::string path;       // the whole path, steps joined by kPathSeparator
  std::string step;       // its last step: the name the cascade judges
  int depth = 0;          // containers opened to get here (the document is 0)
  bool judged = false;    // the default walk already judged these very bytes
  bool inflated = false;  // the bytes were inflated by this pass
  TextKind text = TextKind::kNone;
  bool script_storage = false;  // a stream of an HWP document's Scripts storage
  // The hex excerpt of the first bytes as the document stores them, when they are not the bytes
  // examined (a stream this pass inflated): what a default finding of the object shows.
  std::optional<std::string> stored_hex;
  // The bytes are a stream of HWP 5 records (DocInfo, a BodyText or ViewText section) as the
  // document means them: stored, or inflated to the end of their Deflate data.
  bool hwp_records = false;
};

// Does with gathered content what its kind calls for, adding findings to the context.
void Examine(Context& context, const Place& place, Gathered content);

// Examines `data`, an object found inside the object at `parent` (a packaged file, a decoded
// stage), under the path `parent` › `step`, one level deeper. Past Limits::max_depth it is not
// examined; a finding at `parent` says so.
void ExamineNested(Context& context, const Place& parent, std::string_view step,
                   std::span<const std::uint8_t> data);

// Walks the ZIP archive in `file`: each entry is read (up to the caps) and examined under the
// path `prefix` › entry name. `top_level`: the archive is the HWPX document itself, whose
// entries with "BinData" in their name or ending ".exe", ".dll" or ".eps" the default walk has
// judged. Returns the archive's opening failure, if any.
[[nodiscard]] std::optional<scan::Error> WalkZip(Context& context,
                                                 const scan::RandomAccessFile& file,
                                                 std::string_view prefix, int depth,
                                                 bool top_level);

// Bytes read from a compound-file stream at a time. Each read follows the stream's chain from its
// start, so large ones keep that cost small next to the copying.
inline constexpr std::size_t kStreamChunk = 1024 * 1024;

// Reads the stream under the reader's cursor, `size` bytes long, a chunk at a time into
// `sink(std::span<const std::uint8_t>)` until it returns false or the stream ends. False when a
// read fails.
template <typename Sink>
bool ReadCurrentStream(scan::cfb::Reader& reader, std::uint64_t size, Sink&& sink) {
  std::vector<std::uint8_t> chunk(
      static_cast<std::size_t>(std::min<std::uint64_t>(size, kStreamChunk)));
  for (;;) {
    const scan::cfb::ReadResult read = reader.Read(chunk);
    if (read.failed()) return false;
    if (read.count > 0 && !sink(std::span<const std::uint8_t>(chunk).first(read.count))) {
      return true;
    }
    if (read.status != scan::cfb::ReadStatus::kSuccess || read.count == 0) return true;
  }
}

// Reads the gathered bytes of `data` (in memory) as one stream would be read.
[[nodiscard]] Gathered GatherSpan(Context& context, const std::string& path, Wants wants,
                                  std::span<const std::uint8_t> data);

}  // namespace kestrel::deep
