/*
 * Turns away input that is not plain text by its first bytes, and measures a UTF-8 byte-order
 * mark. Known signatures are tried first, then a search for zero bytes. Just the bytes passed in
 * are examined.
 */
#include "reader/encoding.h"

#include "error.h"

namespace zolt::host {

void refuseOtherEncodings(std::string_view start, const std::string& source) {
  struct Magic {
    std::string_view bytes;
    const char* what;
  };
  using namespace std::string_view_literals;
  // The first match wins, so UTF-32's mark must stand before UTF-16's, which is its first two
  // bytes. The sv suffix keeps the zeros at which a C string would end.
  static const Magic magics[] = {
      {"\xFF\xFE\x00\x00"sv, "UTF-32 text; convert it to UTF-8 first (iconv -f UTF-32 -t UTF-8)"},
      {"\xFF\xFE"sv, "UTF-16 text; convert it to UTF-8 first (iconv -f UTF-16 -t UTF-8)"},
      {"\xFE\xFF"sv, "UTF-16 text; convert it to UTF-8 first (iconv -f UTF-16 -t UTF-8)"},
      {"\x1F\x8B"sv, "gzip-compressed; decompress it first (gzip -dc FILE | zolt)"},
      {"PK\x03\x04"sv, "a zip archive; extract the CSV file from it first"},
      {"BZh"sv, "bzip2-compressed; decompress it first (bzip2 -dc FILE | zolt)"},
      {"\xFD" "7zXZ"sv, "xz-compressed; decompress it first (xz -dc FILE | zolt)"},
      {"\x28\xB5\x2F\xFD"sv, "zstd-compressed; decompress it first (zstd -dc FILE | zolt)"},
  };
  // Input shorter than a signature simply fails to match it.
  for (const Magic& magic : magics)
    if (start.substr(0, magic.bytes.size()) == magic.bytes) throw HostError(source + ": the input is " + magic.what);
  const std::size_t nul = start.find('\0');
  if (nul != std::string_view::npos) {
    // Text in UTF-16 without a byte-order mark has a zero in every other byte.
    const bool utf16 = start.size() >= 4 && (start[0] == '\0') != (start[1] == '\0') &&
                       (start[2] == '\0') != (start[3] == '\0');
    // The bytes 'a', 0, 'b', 0 are reported as UTF-16, but 'a', 'b', 0, 'c' as not text.
    throw HostError(source + (utf16 ? ": the input looks like UTF-16 text; convert it to UTF-8 first "
                                      "(iconv -f UTF-16 -t UTF-8)"
                                    : ": the input holds zero bytes: it is not text"));
  }
}

std::size_t byteOrderMark(std::string_view start) { return start.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0; }

}  // namespace zolt::host
