// What the cascade learns of a stream read as zlib (RFC 1950) data.
#pragma once

#include <string>

namespace kestrel::detect {

// Whether the inflated data begins with "MZ" (then with the hex excerpt of its first 16 bytes)
// and whether an image signature lies in its first 512 bytes. Only those 512 bytes are ever
// examined; when they hold neither, present and absent inflated data lead to the same finding,
// so the stream is not decoded further and the facts are as for absent data. All false when the
// data does not inflate: the header is rejected, the data is corrupt, cut off or shorter than
// kMinInflateInput, or the Adler-32 is wrong. Reaching kInflateCap bytes is success, and the rest
// of the stream, checksum included, is not examined. A header announcing a preset dictionary
// passes only with dictionary id 1 (the empty one); bytes after the end of the stream are ignored.
struct InflateFacts {
  bool isPE = false;
  std::string excerpt;  // only when isPE
  bool hasImageSignature = false;
};

}  // namespace kestrel::detect
