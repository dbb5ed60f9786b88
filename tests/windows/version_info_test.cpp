// The version resource of dosel.exe as Windows reads it back: the fixed part
// and every entry of the string table, as the build wrote them.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Widens char by char without decoding, so the text must be ASCII.
std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// SetUp loads the whole resource block once per test; query finds a value inside it, and text
// turns a string table value into a string.
class VersionInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::wstring exe = widen(DOSEL_EXE);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    ASSERT_NE(size, 0u) << "no version resource in " << DOSEL_EXE << ", error "
                        << GetLastError();
    data_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, data_.data()));
  }

  // The value under `path`; a test failure when there is none.
  std::pair<const void*, UINT> query(const std::wstring& path) {
    // VerQueryValueW copies nothing: the pointer leads into data_ and holds only while that buffer
    // is unchanged.
    void* value = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(data_.data(), path.c_str(), &value, &len)) {
      ADD_FAILURE() << "no value " << std::string(path.begin(), path.end());
      return {nullptr, 0};
    }
    return {value, len};
  }

  // The key joins language and code page in hex: 0409 is 1033 and 04B0 is 1200, the pair the
  // translation test expects.
  std::wstring text(const std::wstring& name) {
    const auto [value, len] = query(L"\\StringFileInfo\\040904B0\\" + name);
    // An entry that is missing also gives an empty string, but query has then already failed the
    // test. The zero check keeps len - 1 from wrapping round.
    if (!value || len == 0) return L"";
    // For strings the length counts characters with the closing null, which is dropped here.
    return std::wstring(static_cast<const wchar_t*>(value), len - 1);
  }

  std::vector<char> data_;
};

TEST_F(VersionInfo, FixedPartHoldsTheVersionWithTheBuildTimesLow16Bits) {
  const auto [value, len] = query(L"\\");
  // A failed query gives length 0, so the test stops here before the null pointer is read.
  ASSERT_EQ(len, sizeof(VS_FIXEDFILEINFO));
  const auto* f = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(f->dwSignature, 0xFEEF04BDu);
  // The build time is the string table's fourth part; the fixed part keeps
  // its low 16 bits.
  const std::wstring full = text(L"FileVersion");
  const std::uint64_t build_time = std::stoull(full.substr(full.rfind(L',') + 1));
  const std::string v = DOSEL_VERSION;  // "7.2"
  // stoul stops at the dot, so "7.2" gives 7, then 2 from the text after it.
  const unsigned major = std::stoul(v), minor = std::stoul(v.substr(v.find('.') + 1));
  // Each 32-bit half packs two 16-bit parts: for 7,2,0,1767225601 the last part is 47361.
  for (auto [ms, ls] : {std::pair{f->dwFileVersionMS, f->dwFileVersionLS},
                        std::pair{f->dwProductVersionMS, f->dwProductVersionLS}}) {
    EXPECT_EQ(HIWORD(ms), major);
    EXPECT_EQ(LOWORD(ms), minor);
    EXPECT_EQ(HIWORD(ls), 0u);
    EXPECT_EQ(LOWORD(ls), build_time & 0xFFFF);
  }
  EXPECT_EQ(f->dwFileFlagsMask, 0x3Fu);
  EXPECT_EQ(f->dwFileFlags, 0u);
  EXPECT_EQ(f->dwFileOS, 0x40004u);
  EXPECT_EQ(f->dwFileType, 1u);
  EXPECT_EQ(f->dwFileSubtype, 0u);
  EXPECT_EQ(f->dwFileDateMS, 0u);
  EXPECT_EQ(f->dwFileDateLS, 0u);
}

TEST_F(VersionInfo, StringTableHoldsEveryEntry) {
  const std::wstring company = widen(KOR_COMPANY_NAME);
  EXPECT_EQ(text(L"CompanyName"), company);
  EXPECT_EQ(text(L"FileDescription"), L"");
  EXPECT_EQ(text(L"InternalName"), L"dosel");
  EXPECT_EQ(text(L"LegalCopyright"), company);
  EXPECT_EQ(text(L"OriginalFilename"), L"dosel.exe");
  EXPECT_EQ(text(L"ProductName"), L"dosel");
  // 7,2,0,<seconds since 1970>: a build time after 2026-01-01 00:00 UTC.
  const std::wstring version = text(L"FileVersion");
  std::wstring head = widen(DOSEL_VERSION);
  for (auto& c : head) c = c == L'.' ? L',' : c;
  // rfind from position 0 can match only at the start, so this is a prefix test.
  ASSERT_EQ(version.rfind(head + L",0,", 0), 0u)
      << std::string(version.begin(), version.end());
  // Skips ",0,": with head "7,2" the build time starts at index 6.
  EXPECT_GT(std::stoull(version.substr(head.size() + 3)), 1767225600u);
  EXPECT_EQ(text(L"ProductVersion"), version);
}

TEST_F(VersionInfo, TranslationIsUsEnglishInUtf16) {
  const auto [value, len] = query(L"\\VarFileInfo\\Translation");
  // Four bytes are two WORDs, so exactly one language and code page pair.
  ASSERT_EQ(len, 4u);
  const auto* words = static_cast<const WORD*>(value);
  EXPECT_EQ(words[0], 1033);
  EXPECT_EQ(words[1], 1200);
}

}  // namespace
