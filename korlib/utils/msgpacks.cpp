#include "korlib/utils/msgpacks.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "korlib/error.h"
#include "korlib/utils/byte_source.h"
#include "korlib/utils/members_in_place.h"
#include "korlib/utils/utf8.h"
#include "korlib/utils/xz_stream.h"

namespace korlib {
namespace {

constexpr std::size_t kChunk = 256 * 1024;
constexpr int kMaxDepth = 1000;
// Lists and maps grow as their elements arrive: a damaged count must not
// reserve memory that the data never fills.
constexpr std::uint32_t kMaxReserve = 1024;

using Opener = std::function<std::unique_ptr<ByteSource>()>;

// Reads each record into the room of the one before (record_seq.h): the
// records of one recording share their keys, so a key that stands where the
// previous record had the same key is compared, not copied or hashed, and a
// text value reuses the room of the text before it. Every other value is
// stored anew with its own kind, as a new record would hold it.
class MsgpackSource : public InPlaceRecordSource {
 public:
  MsgpackSource(Opener open, std::string name)
      : open_(std::move(open)), name_(std::move(name)) {}

  bool next_into(Record& into) override {
    if (!src_) {
      src_ = open_();
      buf_.resize(kChunk);
    }
    if (pos_ == end_ && !refill()) return false;  // clean end between values
    ++record_no_;
    record_start_ = offset();
    if (!is_map_head(static_cast<std::uint8_t>(buf_[pos_]))) {
      fail("not a map");
    }
    value_into(into, 0);
    return true;
  }

 private:
  static bool is_map_head(std::uint8_t b) {
    return (b >= 0x80 && b <= 0x8f) || b == 0xde || b == 0xdf;
  }

  std::uint64_t offset() const { return consumed_ + pos_; }

  [[noreturn]] void fail(const std::string& what, ErrorKind kind = ErrorKind::kParse) {
    fail_at(offset(), what, kind);
  }
  [[noreturn]] void fail_at(std::uint64_t at, const std::string& what,
                            ErrorKind kind = ErrorKind::kParse) {
    throw Error(kind, name_ + ": record " + std::to_string(record_no_) + " at byte " +
                          std::to_string(record_start_) + ": " + what + " at byte " +
                          std::to_string(at));
  }

  bool refill() {
    consumed_ += end_;
    pos_ = end_ = 0;
    end_ = src_->read(buf_.data(), buf_.size());
    return end_ > 0;
  }

  std::uint8_t byte() {
    if (pos_ == end_ && !refill()) fail("value cut short by the end of the data");
    return static_cast<std::uint8_t>(buf_[pos_++]);
  }

  void bytes(void* dst, std::size_t n) {
    auto* out = static_cast<char*>(dst);
    while (n > 0) {
      if (pos_ == end_ && !refill()) fail("value cut short by the end of the data");
      const std::size_t take = std::min(n, end_ - pos_);
      std::memcpy(out, buf_.data() + pos_, take);
      pos_ += take;
      out += take;
      n -= take;
    }
  }

  template <typename T>
  T big_endian() {
    unsigned char raw[sizeof(T)];
    if (end_ - pos_ >= sizeof(T)) {
      std::memcpy(raw, buf_.data() + pos_, sizeof(T));
      pos_ += sizeof(T);
    } else {
      bytes(raw, sizeof(T));
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v = (v << 8) | raw[i];
    T out;
    if constexpr (sizeof(T) == 8) {
      std::memcpy(&out, &v, 8);
    } else if constexpr (sizeof(T) == 4) {
      const auto v32 = static_cast<std::uint32_t>(v);
      std::memcpy(&out, &v32, 4);
    } else if constexpr (sizeof(T) == 2) {
      const auto v16 = static_cast<std::uint16_t>(v);
      std::memcpy(&out, &v16, 2);
    } else {
      const auto v8 = static_cast<std::uint8_t>(v);
      std::memcpy(&out, &v8, 1);
    }
    return out;
  }

  // Appends `len` bytes piece by piece: a damaged length meets the end of
  // the data before it can claim memory that the file does not hold.
  template <typename Container>
  void payload(std::uint64_t len, Container& out) {
    while (len > 0) {
      if (pos_ == end_ && !refill()) fail("value cut short by the end of the data");
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(len, end_ - pos_));
      const auto* p = reinterpret_cast<const unsigned char*>(buf_.data() + pos_);
      out.insert(out.end(), p, p + take);
      pos_ += take;
      len -= take;
    }
  }

  void text(std::uint64_t len, std::string& out) {
    const std::uint64_t at = offset();
    if (end_ - pos_ >= len) {  // the usual case: the whole text is in the chunk
      out.assign(buf_.data() + pos_, static_cast<std::size_t>(len));
      pos_ += static_cast<std::size_t>(len);
    } else {
      payload(len, out);
    }
    const char* bad = find_invalid_utf8(out.data(), out.data() + out.size());
    if (bad != out.data() + out.size()) {
      fail_at(at + (bad - out.data()), "text is not valid UTF-8", ErrorKind::kEncoding);
    }
  }

  // The length of a text whose head byte `b` was read; false if `b` is no
  // text head.
  bool text_length(std::uint8_t b, std::uint64_t& len) {
    if (b >= 0xa0 && b <= 0xbf) {
      len = b & 0x1f;
    } else if (b == 0xd9) {
      len = big_endian<std::uint8_t>();
    } else if (b == 0xda) {
      len = big_endian<std::uint16_t>();
    } else if (b == 0xdb) {
      len = big_endian<std::uint32_t>();
    } else {
      return false;
    }
    return true;
  }

  Record binary(std::uint64_t len) {
    Record::binary_t::container_type data;
    payload(len, data);
    return Record::binary(std::move(data));
  }

  Record extension(std::uint64_t len) {
    const auto type = big_endian<std::int8_t>();
    Record::binary_t::container_type data;
    payload(len, data);
    return Record::binary(std::move(data), static_cast<std::uint8_t>(type));
  }

  void array_into(Record& v, std::uint32_t n, int depth) {
    if (depth > kMaxDepth) fail("nesting deeper than 1000 levels");
    if (!v.is_array()) v = Record(Record::value_t::array);
    auto& elems = v.get_ref<Record::array_t&>();
    if (elems.size() > n) elems.resize(n);
    if (elems.size() < n) elems.reserve(std::min(n, kMaxReserve));
    for (std::uint32_t i = 0; i < n; ++i) {
      if (i == elems.size()) elems.emplace_back();
      value_into(elems[i], depth);
    }
  }

  // A key of the usual kind, a short text wholly in the chunk, that equals
  // `key`: it is passed over and true returned.
  bool take_key(const std::string& key) {
    if (pos_ == end_) return false;
    const auto head = static_cast<std::uint8_t>(buf_[pos_]);
    const std::size_t len = head & 0x1f;
    if (head < 0xa0 || head > 0xbf || end_ - pos_ <= len || len != key.size() ||
        std::memcmp(buf_.data() + pos_ + 1, key.data(), len) != 0) {
      return false;
    }
    pos_ += 1 + len;
    return true;
  }

  std::string read_key() {
    const std::uint64_t at = offset();
    // Fast road for the usual key, a short text wholly in the chunk.
    if (pos_ < end_) {
      const auto head = static_cast<std::uint8_t>(buf_[pos_]);
      const std::size_t len = head & 0x1f;
      if (head >= 0xa0 && head <= 0xbf && end_ - pos_ > len) {
        const char* k = buf_.data() + pos_ + 1;
        if (find_invalid_utf8(k, k + len) == k + len) {
          pos_ += 1 + len;
          return std::string(k, len);
        }
      }
    }
    std::uint64_t len;
    if (!text_length(byte(), len)) fail_at(at, "map key that is not text");
    std::string key;
    text(len, key);
    return key;
  }

  // Members whose keys come in the order of those `v` holds are read in
  // place (MembersInPlace).
  void map_into(Record& v, std::uint32_t n, int depth) {
    if (depth > kMaxDepth) fail("nesting deeper than 1000 levels");
    if (!v.is_object()) v = Record(Record::value_t::object);
    MembersInPlace filler(v.get_ref<Record::object_t&>(), std::min(n, kMaxReserve));
    // The key is copied before its value is read: reading the value may
    // refill the chunk under it.
    const auto take_key = [this](const std::string& held) {
      return this->take_key(held);
    };
    const auto read_key = [this] { return this->read_key(); };
    for (std::uint32_t i = 0; i < n; ++i)
      value_into(filler.next(take_key, read_key), depth);
    filler.finish();
  }

  // Stores a number or truth value in `v`, in its room when `v` already holds
  // one of exactly that kind (type() decides: a number's pointer of one kind
  // also answers for another), else as a new value.
  template <Record::value_t kKind, typename T>
  static void store(Record& v, T x) {
    if (v.type() == kKind) {
      *v.get_ptr<T*>() = x;
    } else {
      v = x;
    }
  }
  static void store_int(Record& v, std::int64_t x) {
    store<Record::value_t::number_integer, std::int64_t>(v, x);
  }

  void value_into(Record& v, int depth) {
    const std::uint64_t at = offset();
    const std::uint8_t b = byte();
    if (b <= 0x7f) return store_int(v, b);
    if (b >= 0xe0) return store_int(v, static_cast<std::int8_t>(b));
    if (b <= 0x8f) return map_into(v, b & 0x0f, depth + 1);
    if (b <= 0x9f) return array_into(v, b & 0x0f, depth + 1);
    std::uint64_t len;
    if (text_length(b, len)) {
      if (!v.is_string()) v = Record(Record::value_t::string);
      auto& s = v.get_ref<std::string&>();
      s.clear();
      text(len, s);
      return;
    }
    switch (b) {
      case 0xc0:
        v = nullptr;
        return;
      case 0xc2:
        return store<Record::value_t::boolean, bool>(v, false);
      case 0xc3:
        return store<Record::value_t::boolean, bool>(v, true);
      case 0xc4:
        v = binary(big_endian<std::uint8_t>());
        return;
      case 0xc5:
        v = binary(big_endian<std::uint16_t>());
        return;
      case 0xc6:
        v = binary(big_endian<std::uint32_t>());
        return;
      case 0xc7:
        v = extension(big_endian<std::uint8_t>());
        return;
      case 0xc8:
        v = extension(big_endian<std::uint16_t>());
        return;
      case 0xc9:
        v = extension(big_endian<std::uint32_t>());
        return;
      case 0xca:
        return store<Record::value_t::number_float, double>(v, big_endian<float>());
      case 0xcb:
        return store<Record::value_t::number_float, double>(v, big_endian<double>());
      case 0xcc:
        return store_int(v, big_endian<std::uint8_t>());
      case 0xcd:
        return store_int(v, big_endian<std::uint16_t>());
      case 0xce:
        return store_int(v, big_endian<std::uint32_t>());
      case 0xcf: {
        const auto u = big_endian<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) {
          return store_int(v, static_cast<std::int64_t>(u));
        }
        return store<Record::value_t::number_unsigned, std::uint64_t>(v, u);
      }
      case 0xd0:
        return store_int(v, big_endian<std::int8_t>());
      case 0xd1:
        return store_int(v, big_endian<std::int16_t>());
      case 0xd2:
        return store_int(v, big_endian<std::int32_t>());
      case 0xd3:
        return store_int(v, big_endian<std::int64_t>());
      case 0xd4:
        v = extension(1);
        return;
      case 0xd5:
        v = extension(2);
        return;
      case 0xd6:
        v = extension(4);
        return;
      case 0xd7:
        v = extension(8);
        return;
      case 0xd8:
        v = extension(16);
        return;
      case 0xdc:
        return array_into(v, big_endian<std::uint16_t>(), depth + 1);
      case 0xdd:
        return array_into(v, big_endian<std::uint32_t>(), depth + 1);
      case 0xde:
        return map_into(v, big_endian<std::uint16_t>(), depth + 1);
      case 0xdf:
        return map_into(v, big_endian<std::uint32_t>(), depth + 1);
      default:
        fail_at(at, "reserved type byte 0xc1");
    }
  }

  Opener open_;
  std::string name_;
  std::unique_ptr<ByteSource> src_;
  std::vector<char> buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::uint64_t consumed_ = 0;  // stream bytes before buf_[0]
  std::uint64_t record_no_ = 0;
  std::uint64_t record_start_ = 0;
};

}  // namespace

RecordSeq read_msgpacks_raw(std::istream& in, std::string name) {
  auto* stream = &in;
  return RecordSeq(std::make_unique<MsgpackSource>(
      [stream, name] { return stream_source(*stream, name); }, name));
}

RecordSeq read_msgpacks(std::string fn) {
  return RecordSeq(
      std::make_unique<MsgpackSource>([fn] { return open_file_source(fn); }, fn));
}

RecordSeq read_msgpacks_xz(std::string fn) {
  return RecordSeq(std::make_unique<MsgpackSource>(
      [fn] { return xz_source(open_file_source(fn)); }, fn));
}

}  // namespace korlib
