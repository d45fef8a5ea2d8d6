/*
 * Builds ZIP archives in memory for tests. WriteZip goes over its entries twice: the first pass
 * writes local headers and data and keeps what each entry declares, the second writes the central
 * directory from those records, and the end records follow with the sizes and offsets measured by
 * then. An offset is the length of the output at the moment its record starts, so records have to
 * be appended in file order. WriteNestedZip lays out an archive of its own, whose entries overlap
 * and share one compressed tail. The Put and Get functions work on finished bytes and append
 * nothing.
 */
#include "support/zip_writer.h"

#include <zlib.h>

#include <stdexcept>

namespace kestrel::testing {
namespace {

// The Le functions take 64-bit values so that sizes and counts can be passed without casts; bits
// above the field's width are dropped, so 0x10001 is written by Le16 as 01 00.
void Le16(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 2; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Le32(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Le64(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Append(Bytes& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}
void Append(Bytes& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

// In a 32-bit size or offset field this value tells a reader to take the real one from the ZIP64
// extra field or end record.
constexpr std::uint32_t kMark32 = 0xFFFFFFFF;

// What one entry declares, as the central header writes it.
struct Declared {
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  bool zip64 = false;
};

// The 24 counts the three 8-byte values and not the 4 bytes of id and length before them. A reader
// expects a value here only for a header field that holds the mark, in this fixed order, so the
// central header has to mark both sizes and the offset whenever this field is written.
Bytes Zip64Extra(const Declared& d) {
  Bytes extra;
  Le16(extra, 0x0001);
  Le16(extra, 24);
  Le64(extra, d.uncompressed_size);
  Le64(extra, d.compressed_size);
  Le64(extra, d.local_header_offset);
  return extra;
}

}  // namespace

// crc32_z takes a size_t length, so large data needs no splitting. Empty data gives 0.
std::uint32_t Crc32(std::span<const std::uint8_t> data) {
  return static_cast<std::uint32_t>(crc32_z(0, data.data(), data.size()));
}

// The Put functions and GetLe32 go through at(), so an offset beyond the end throws
// std::out_of_range instead of growing the archive.
void PutLe16(Bytes& bytes, std::uint64_t offset, std::uint16_t value) {
  for (std::size_t i = 0; i < 2; ++i)
    bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}
void PutLe32(Bytes& bytes, std::uint64_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i)
    bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint32_t GetLe32(const Bytes& bytes, std::uint64_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{bytes.at(offset + i)} << (8 * i);
  return value;
}
void PutLe64(Bytes& bytes, std::uint64_t offset, std::uint64_t value) {
  for (std::size_t i = 0; i < 8; ++i)
    bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

ZipImage WriteZip(const std::vector<ZipEntrySpec>& entries, const ZipOptions& options) {
  ZipImage image;
  Bytes& out = image.bytes;
  std::vector<Declared> declared;

  for (const ZipEntrySpec& e : entries) {
    Declared d;
    // A shared entry writes nothing in this pass, but it still adds a record, so that declared[i]
    // belongs to entries[i] in the second pass. It may name another shared entry, whose copied
    // offset leads to the same local header. Its name still comes from its own spec.
    if (e.shares_local) {
      const std::size_t k = *e.shares_local;
      if (k >= declared.size()) throw std::invalid_argument("shares_local names a later entry");
      d = declared[k];
      declared.push_back(d);
      image.local_header_offsets.push_back(d.local_header_offset);
      continue;
    }
    Bytes stored;
    // Raw bytes replace only what is written: the CRC-32 and uncompressed size below still come
    // from `data` unless the spec overrides them.
    if (e.raw) {
      stored = *e.raw;
    } else if (e.method == kZipDeflated) {
      stored = RawDeflate(e.data, /*level=*/1);  // fast for the multi-megabyte fixtures
    } else {
      stored = e.data;
    }
    d.flags = e.data_descriptor ? 0x0008 : 0;
    d.method = e.method;
    d.crc32 = e.crc32.value_or(Crc32(e.data));
    d.compressed_size = e.compressed_size.value_or(stored.size());
    d.uncompressed_size = e.uncompressed_size.value_or(e.data.size());
    d.local_header_offset = out.size();
    d.zip64 = e.zip64;
    declared.push_back(d);
    image.local_header_offsets.push_back(d.local_header_offset);

    // Local file header. With a data descriptor the CRC-32 and sizes are left 0 here, as
    // streaming producers write them.
    Bytes local_extra;
    // Unlike the central field, this one holds only the two sizes, 16 bytes in all, since a local
    // header has no offset to declare.
    if (e.zip64) {
      Le16(local_extra, 0x0001);
      Le16(local_extra, 16);
      Le64(local_extra, d.uncompressed_size);
      Le64(local_extra, d.compressed_size);
    }
    Le32(out, 0x04034b50);
    // 45 is the format version that brought in ZIP64, 20 the one that covers Deflate.
    Le16(out, e.zip64 ? 45 : 20);
    Le16(out, d.flags);
    Le16(out, d.method);
    Le16(out, 0);     // time
    Le16(out, 0x21);  // date: 1980-01-01
    Le32(out, e.data_descriptor ? 0 : d.crc32);
    Le32(out, e.data_descriptor ? 0 : (e.zip64 ? kMark32 : d.compressed_size));
    Le32(out, e.data_descriptor ? 0 : (e.zip64 ? kMark32 : d.uncompressed_size));
    Le16(out, e.name.size());
    Le16(out, local_extra.size());
    Append(out, e.name);
    Append(out, local_extra);
    Append(out, stored);
    if (e.data_descriptor) {
      if (e.descriptor_signature) Le32(out, 0x08074b50);
      Le32(out, e.descriptor_crc32.value_or(d.crc32));
      // ZIP64 widens the descriptor's sizes to 8 bytes each. The compressed size comes first here,
      // the reverse of the extra field's order.
      if (e.zip64) {
        Le64(out, d.compressed_size);
        Le64(out, d.uncompressed_size);
      } else {
        Le32(out, d.compressed_size);
        Le32(out, d.uncompressed_size);
      }
    }
  }

  image.central_directory_offset = out.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipEntrySpec& e = entries[i];
    const Declared& d = declared[i];
    image.central_header_offsets.push_back(out.size());
    Bytes extra = d.zip64 ? Zip64Extra(d) : Bytes{};
    Le32(out, 0x02014b50);
    Le16(out, d.zip64 ? 45 : 20);  // made by
    Le16(out, d.zip64 ? 45 : 20);  // needed
    Le16(out, d.flags);
    Le16(out, d.method);
    Le16(out, 0);
    Le16(out, 0x21);
    Le32(out, d.crc32);
    Le32(out, d.zip64 ? kMark32 : d.compressed_size);
    Le32(out, d.zip64 ? kMark32 : d.uncompressed_size);
    Le16(out, e.name.size());
    Le16(out, extra.size());
    Le16(out, 0);  // comment
    Le16(out, 0);  // disk
    Le16(out, 0);  // internal attributes
    Le32(out, 0);  // external attributes
    Le32(out, d.zip64 ? kMark32 : d.local_header_offset);
    Append(out, e.name);
    Append(out, extra);
  }
  // Measured before any end record is appended. It stays the true size even when the options
  // replace the count or the offset.
  const std::uint64_t directory_size = out.size() - image.central_directory_offset;
  const std::uint64_t count = options.entry_count.value_or(entries.size());
  const std::uint64_t directory_offset =
      options.directory_offset.value_or(image.central_directory_offset);

  if (options.zip64_end) {
    image.zip64_end_offset = out.size();
    Le32(out, 0x06064b50);
    // 44 leaves out the signature and this length field: 2 + 2 + 4 + 4 for versions and disks,
    // then 4 * 8 for counts, size and offset.
    Le64(out, 44);  // size of the rest of the record
    Le16(out, 45);
    Le16(out, 45);
    Le32(out, 0);  // this disk
    Le32(out, 0);  // disk of the directory
    Le64(out, count);
    Le64(out, count);
    Le64(out, directory_size);
    Le64(out, directory_offset);
    // The locator has to sit directly before the end record, because readers look for it at that
    // fixed distance.
    image.locator_offset = out.size();
    Le32(out, 0x07064b50);
    Le32(out, 0);  // disk of the ZIP64 end record
    Le64(out, image.zip64_end_offset);
    Le32(out, 1);  // total disks
  }

  image.end_record_offset = out.size();
  Le32(out, 0x06054b50);
  Le16(out, 0);
  Le16(out, 0);
  Le16(out, options.zip64_end ? 0xFFFF : count);
  Le16(out, options.zip64_end ? 0xFFFF : count);
  Le32(out, options.zip64_end ? kMark32 : directory_size);
  Le32(out, options.zip64_end ? kMark32 : directory_offset);
  Le16(out, options.comment.size());
  Append(out, options.comment);
  return image;
}

namespace {

// Raw Deflate data of `data` compressed against a preset dictionary: its first matches may reach
// back into the dictionary, which a decoder that starts with the data does not have.
Bytes RawDeflateWithDictionary(const Bytes& data, const Bytes& dictionary) {
  z_stream zs{};
  // Negative window bits select raw Deflate with a 32 KiB window. Such data carries no dictionary
  // id, so nothing in it tells a decoder that a dictionary was used.
  if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  deflateSetDictionary(&zs, dictionary.data(), static_cast<uInt>(dictionary.size()));
  // Room for the worst case lets the single Z_FINISH call below reach the end of the stream;
  // anything else is an error.
  Bytes out(deflateBound(&zs, static_cast<uLong>(data.size())) + 64);
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace

Bytes WriteNestedZip(const NestedZip& n) {
  const std::size_t name_length = 16;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < n.count; ++i) {
    const char* suffixes[] = {".bin", ".png", ".eps", ".dll"};
    std::string name = "BinData/n" + std::to_string(100000 + i) + suffixes[i % 4];
    // Each name ends up exactly 16 bytes long ("BinData/n100000." for entry 0), so each local
    // header takes 30 + 16 = 46 bytes, which the block lengths and data offsets below rely on.
    name.resize(name_length, '_');
    names.push_back(name);
  }
  // CRC-32 and sizes stay 0 here; the central headers carry the declared values.
  auto local_header = [&](std::size_t i) {
    Bytes h;
    Le32(h, 0x04034b50);
    Le16(h, 20);
    Le16(h, 0);
    Le16(h, 8);
    Le32(h, 0);
    Le32(h, 0);
    Le32(h, 0);
    Le32(h, 0);
    Le16(h, name_length);
    Le16(h, 0);
    Append(h, names[i]);
    return h;
  };
  // What every entry but the last decodes right before the kernel: the last headers quoted.
  Bytes quoted_before;
  // Starts at 1 at the lowest, since no entry quotes header 0. With 12 entries and 2 history
  // headers it takes headers 10 and 11. The filler must match the one written below, or matches
  // into the dictionary would decode to other bytes.
  for (std::size_t i = n.count > n.history_headers ? n.count - n.history_headers : 1; i < n.count;
       ++i) {
    const Bytes h = local_header(i);
    quoted_before.insert(quoted_before.end(), h.begin(), h.end());
    quoted_before.insert(quoted_before.end(), n.extra_quoted, static_cast<std::uint8_t>(0x40 + i));
  }
  const Bytes kernel = n.kernel_uses_history
                           ? RawDeflateWithDictionary(n.kernel_content, quoted_before)
                           : RawDeflate(n.kernel_content, 9);
  Bytes out;
  std::vector<std::uint64_t> offsets;
  for (std::size_t i = 0; i < n.count; ++i) {
    offsets.push_back(out.size());
    const Bytes h = local_header(i);
    out.insert(out.end(), h.begin(), h.end());
    // Quoted after the header, inside the stored block of the entry before: this entry's data
    // then starts inside that block.
    if (i > 0) out.insert(out.end(), n.extra_quoted, static_cast<std::uint8_t>(0x40 + i));
    if (i + 1 < n.count) {
      // A stored block covers the next header and its filler. The 0 byte marks it as not final, so
      // decoding runs on into the next entry's block, and the length is followed by its
      // complement: 46 gives 2E 00 D1 FF. The length has 16 bits, which limits `extra_quoted` to
      // 65489.
      const std::size_t quoted = 30 + name_length + n.extra_quoted;
      out.push_back(0);
      Le16(out, quoted);
      Le16(out, ~quoted & 0xFFFF);
    }
  }
  out.insert(out.end(), kernel.begin(), kernel.end());
  const std::uint64_t end_of_data = out.size();

  // The contents, for the declared CRC-32 values (only then: they grow with every entry).
  std::vector<Bytes> contents(n.crcs ? n.count : 0);
  if (n.crcs) contents[n.count - 1] = n.kernel_content;
  // Runs from the last entry but one down to 0, because each content contains the next one whole.
  // The filler 0x41 + i is the 0x40 + (i + 1) written after header i + 1.
  for (std::size_t i = n.crcs ? n.count - 1 : 0; i-- > 0;) {
    contents[i] = local_header(i + 1);
    contents[i].insert(contents[i].end(), n.extra_quoted, static_cast<std::uint8_t>(0x41 + i));
    contents[i].insert(contents[i].end(), contents[i + 1].begin(), contents[i + 1].end());
  }
  const std::uint64_t directory = out.size();
  for (std::size_t i = 0; i < n.count; ++i) {
    const std::uint64_t data = offsets[i] + 30 + name_length;
    // Each entry's data reaches from behind its own header to the common end, so the ranges lie
    // inside each other.
    std::uint64_t compressed = end_of_data - data;
    // Takes 1 to 40 bytes off the end: 8 for entry 1, 29 for entry 4, 10 for entry 7.
    if (n.cuts && i % 3 == 1) compressed -= 1 + (i * 7) % 40;
    std::uint32_t crc = 0;
    // Kept below 0xFFFFFFFF, which would announce a ZIP64 field that is not there.
    std::uint64_t size = 0xFFFFFFF0;
    if (n.crcs) {
      size = contents[i].size();
      if (i % 2 == 0) crc = Crc32(contents[i]);
      // Entry 4 gets its true CRC-32 with the lowest bit flipped, entry 9 gets 1 in place of 0.
      if (i % 5 == 4) crc ^= 1;  // wrong
    }
    Le32(out, 0x02014b50);
    Le16(out, 20);
    Le16(out, 20);
    Le16(out, 0);
    Le16(out, 8);
    Le32(out, 0);
    Le32(out, crc);
    Le32(out, compressed);
    Le32(out, size);
    Le16(out, name_length);
    Le16(out, 0);
    Le16(out, 0);
    Le16(out, 0);
    Le16(out, 0);
    Le32(out, 0);
    Le32(out, offsets[i]);
    Append(out, names[i]);
  }
  const std::uint64_t directory_size = out.size() - directory;
  Le32(out, 0x06054b50);
  // Both 16-bit disk numbers in one store.
  Le32(out, 0);
  Le16(out, n.count);
  Le16(out, n.count);
  Le32(out, directory_size);
  Le32(out, directory);
  Le16(out, 0);
  return out;
}


}  // namespace kestrel::testing
