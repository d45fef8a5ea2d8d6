#include "deep/rtf_objdata.h"

#include <optional>
#include <string_view>

#include "scan/byte_reader.h"

namespace kestrel::deep {
namespace {

bool IsLetter(std::uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

std::optional<std::uint8_t> Nibble(std::uint8_t c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// A parameter is read up to this value and no further, so that a long run of digits cannot
// overflow; a \bin that large is bounded by the bytes left anyway.
constexpr std::uint64_t kBinMax = std::uint64_t{1} << 40;

// The state of one scan: the depth of groups, and the destination being read.
class Scanner {
 public:
  Scanner(std::span<const std::uint8_t> rtf, std::size_t max_objects)
      : rtf_(rtf), max_objects_(max_objects) {}

  std::vector<RtfObject> Run() {
    while (at_ < rtf_.size() && objects_.size() < max_objects_) {
      const std::uint8_t c = rtf_[at_];
      if (c == '{') {
        ++at_;
        ++depth_;
        group_start_ = true;
        continue;
      }
      if (c == '}') {
        ++at_;
        CloseGroup();
        continue;
      }
      if (c == '\\') {
        ControlWord();
        continue;
      }
      ++at_;
      group_start_ = false;
      Text(c);
    }
    // Cut off inside a destination: what was read so far.
    if (reading_data_) EndData();
    return std::move(objects_);
  }

 private:
  void CloseGroup() {
    group_start_ = false;
    if (skip_depth_ && depth_ <= *skip_depth_) skip_depth_.reset();
    if (reading_data_ && depth_ <= data_depth_) EndData();
    if (reading_class_ && depth_ <= class_depth_) reading_class_ = false;
    if (in_object_ && depth_ <= object_depth_) in_object_ = false;
    if (depth_ > 0) --depth_;
  }

  void ControlWord() {
    const bool at_group_start = group_start_;
    group_start_ = false;
    ++at_;  // the backslash
    if (at_ >= rtf_.size()) return;
    const std::uint8_t first = rtf_[at_];
    if (!IsLetter(first)) {
      ++at_;
      if (first == '\'') {
        at_ += std::min<std::size_t>(2, rtf_.size() - at_);
      } else if (first == '*' && at_group_start) {
        // An ignorable destination: inside object data its group is noise, skipped whole.
        if (reading_data_ && !skip_depth_ && depth_ > data_depth_) skip_depth_ = depth_;
        group_start_ = true;  // the destination's word follows
      }
      return;
    }
    const std::size_t name_start = at_;
    while (at_ < rtf_.size() && IsLetter(rtf_[at_])) ++at_;
    const std::string_view name(reinterpret_cast<const char*>(rtf_.data()) + name_start,
                                at_ - name_start);
    bool negative = false;
    if (at_ < rtf_.size() && rtf_[at_] == '-') {
      negative = true;
      ++at_;
    }
    std::uint64_t parameter = 0;
    bool has_parameter = false;
    while (at_ < rtf_.size() && IsDigit(rtf_[at_])) {
      has_parameter = true;
      if (parameter < kBinMax) parameter = parameter * 10 + (rtf_[at_] - '0');
      ++at_;
    }
    if (at_ < rtf_.size() && rtf_[at_] == ' ') ++at_;  // the delimiter belongs to the word

    if (name == "bin") {
      const std::uint64_t n = negative || !has_parameter ? 0 : parameter;
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(n, rtf_.size() - at_));
      // Binary bytes are passed over wherever they stand, so that a brace among them is no group.
      if (reading_data_ && !skip_depth_) {
        pending_.reset();
        const auto raw = rtf_.subspan(at_, take);
        current_.data.insert(current_.data.end(), raw.begin(), raw.end());
      }
      at_ += take;
      return;
    }
    if (skip_depth_) return;
    if (reading_data_) return;  // control words inside object data are noise
    if (name == "object") {
      in_object_ = true;
      object_depth_ = depth_;
      object_class_.clear();
      object_updates_ = false;
      first_of_object_ = objects_.size();
    } else if (name == "objupdate") {
      if (in_object_) object_updates_ = true;
      for (std::size_t i = first_of_object_; in_object_ && i < objects_.size(); ++i) {
        objects_[i].updates = true;
      }
    } else if (name == "objclass") {
      reading_class_ = true;
      class_depth_ = depth_;
      if (in_object_) object_class_.clear();
    } else if (name == "objdata") {
      reading_data_ = true;
      data_depth_ = depth_;
      pending_.reset();
      current_ = RtfObject{};
      if (in_object_) {
        current_.class_name = object_class_;
        current_.updates = object_updates_;
      }
    }
  }

  void Text(std::uint8_t c) {
    if (skip_depth_) return;
    if (reading_data_) {
      const auto nibble = Nibble(c);
      if (!nibble) return;
      if (pending_) {
        current_.data.push_back(static_cast<std::uint8_t>(*pending_ << 4 | *nibble));
        pending_.reset();
      } else {
        pending_ = nibble;
      }
      return;
    }
    if (reading_class_ && in_object_ && object_class_.size() < kRtfClassMax) {
      object_class_.push_back(static_cast<char>(c));
      for (std::size_t i = first_of_object_; i < objects_.size(); ++i) {
        objects_[i].class_name = object_class_;
      }
    }
  }

  void EndData() {
    reading_data_ = false;
    skip_depth_.reset();
    if (!current_.data.empty()) objects_.push_back(std::move(current_));
    current_ = RtfObject{};
  }

  std::span<const std::uint8_t> rtf_;
  std::size_t max_objects_;
  std::size_t at_ = 0;
  std::uint64_t depth_ = 0;
  bool group_start_ = false;
  std::optional<std::uint64_t> skip_depth_;  // inside an ignorable group within object data

  bool in_object_ = false;
  std::uint64_t object_depth_ = 0;
  std::string object_class_;
  bool object_updates_ = false;
  std::size_t first_of_object_ = 0;

  bool reading_class_ = false;
  std::uint64_t class_depth_ = 0;

  bool reading_data_ = false;
  std::uint64_t data_depth_ = 0;
  std::optional<std::uint8_t> pending_;  // the first digit of a pair
  RtfObject current_;

  std::vector<RtfObject> objects_;
};

}  // namespace

bool LooksRtf(std::span<const std::uint8_t> bytes) {
  const scan::ByteReader reader(bytes);
  std::size_t at = 0;
  if (reader.U8(0) == 0xEF && reader.U8(1) == 0xBB && reader.U8(2) == 0xBF) at = 3;
  const auto head = reader.Span(at, 4);
  return head && std::string_view(reinterpret_cast<const char*>(head->data()), 4) == "{\\rt";
}

std::vector<RtfObject> FindRtfObjects(std::span<const std::uint8_t> rtf, std::size_t max_objects) {
  return Scanner(rtf, max_objects).Run();
}

}  // namespace kestrel::deep
