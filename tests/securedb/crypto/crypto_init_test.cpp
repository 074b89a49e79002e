// Start-up is process-wide and loads providers into OpenSSL's built-in
// context too, so every scenario that changes the mode or the environment
// runs in a forked child (crypto_test::RunInChild).
#include "securedb/crypto/crypto_init.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include "securedb/crypto/crypto_kdf.h"
#include "storage/ustring.h"
#include "tests/securedb/crypto_test_helpers.h"

namespace {

using crypto_test::RunInChild;
using crypto_test::TempDir;

// Fetching MD5 is the probe for which provider is active: it succeeds with the default provider
// and fails when only the FIPS provider serves algorithms. A failed fetch leaves an entry on
// OpenSSL's error queue, which is cleared so later ERR_peek_error checks are not disturbed.
bool CanFetchMd5(OSSL_LIB_CTX* ctx) {
  EVP_MD* md = EVP_MD_fetch(ctx, "MD5", nullptr);
  EVP_MD_free(md);
  ERR_clear_error();
  return md != nullptr;
}

bool AllZero(const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Sets or removes an environment variable (null value: removed).
void SetEnv(const char* name, const char* value) {
  if (value == nullptr)
    unsetenv(name);
  else
    setenv(name, value, 1);
}

// PBKDF2 with the given parameters; 1 on success. The output starts as 0xAA
// so that a failure's wipe is visible.
int TryPbkdf2(size_t salt_len, unsigned iterations, size_t out_len, std::vector<unsigned char>* out) {
  // A fixed 21-byte password and a salt of salt_len bytes of 0x5c let each test vary only salt
  // length, iterations and output length.
  const char password[] = "correct horse battery";
  std::vector<unsigned char> salt(salt_len, 0x5c);
  out->assign(out_len, 0xAA);
  return Pbkdf2HmacSha256(password, sizeof(password) - 1, salt.data(), salt.size(), iterations,
                          out->data(), out->size());
}

// The result string is empty when every check passes; otherwise it carries the failure, which the
// EXPECT_EQ shows.
TEST(CryptoInitTest, NoFipsModeUsesTheDefaultProvider) {
  std::string result = crypto_test::RunWithCrypto(kCryptoModeNoFips, []() -> std::string {
    OSSL_LIB_CTX* ctx = CryptoLibraryContext();
    CHILD_CHECK(ctx != nullptr);
    CHILD_CHECK(IsFipsMode() == 0);
    // Without FIPS only the default provider is in the library's context, MD5 is fetchable, and
    // PBKDF2 with a 4-byte salt, 1 iteration and a 10-byte output succeeds.
    CHILD_CHECK(OSSL_PROVIDER_available(ctx, "default") == 1);
    CHILD_CHECK(OSSL_PROVIDER_available(ctx, "fips") == 0);
    CHILD_CHECK(EVP_default_properties_is_fips_enabled(ctx) == 0);
    CHILD_CHECK(CanFetchMd5(ctx));
    std::vector<unsigned char> out;
    CHILD_CHECK(TryPbkdf2(4, 1, 10, &out) == 1);
    return "";
  });
  EXPECT_EQ(result, "");
}

// The expected value is computed in this process without FIPS and the library is shut down before
// the child starts in FIPS mode. The child must then reproduce it byte for byte.
TEST(CryptoInitTest, FipsModeRefusesWhatFipsForbids) {
  // The value that FIPS mode must reproduce for parameters within its limits.
  std::string expected_hex;
  {
    UString reason;
    ASSERT_EQ(InitCrypto(kCryptoModeNoFips, reason), 1) << reason.c_str();
    std::vector<unsigned char> expected;
    ASSERT_EQ(TryPbkdf2(16, 1000, 32, &expected), 1);
    expected_hex = crypto_test::ToHex(expected);
    ShutdownCrypto();
  }

  std::string result = RunInChild([&]() -> std::string {
    // Checked before start-up, so the later check proves that InitCrypto itself switched the
    // built-in context to FIPS.
    CHILD_CHECK(EVP_default_properties_is_fips_enabled(nullptr) == 0);
    UString reason;
    CHILD_CHECK(InitCrypto(kCryptoModeFips, reason) == 1);
    // A successful start leaves reason empty.
    CHILD_CHECK(reason.IsEmpty());
    OSSL_LIB_CTX* ctx = CryptoLibraryContext();
    CHILD_CHECK(ctx != nullptr);
    CHILD_CHECK(IsFipsMode() == 1);
    CHILD_CHECK(OSSL_PROVIDER_available(ctx, "fips") == 1);
    CHILD_CHECK(OSSL_PROVIDER_available(ctx, "base") == 1);
    CHILD_CHECK(OSSL_PROVIDER_available(ctx, "default") == 0);
    CHILD_CHECK(EVP_default_properties_is_fips_enabled(ctx) == 1);
    CHILD_CHECK(!CanFetchMd5(ctx));
    // The built-in context was switched to FIPS as well, so nothing can slip
    // past FIPS mode through it.
    CHILD_CHECK(EVP_default_properties_is_fips_enabled(nullptr) == 1);

    struct Case {
      size_t salt_len;
      unsigned iterations;
      size_t out_len;
    };
    // Each case breaks one limit of the accepted 16-byte salt, 1000 iterations and 32-byte output:
    // 999 iterations, an 8-byte salt, or a 10-byte output.
    const Case refused[] = {{16, 999, 32}, {8, 1000, 32}, {16, 1000, 10}};
    for (const Case& c : refused) {
      std::vector<unsigned char> out;
      CHILD_CHECK(TryPbkdf2(c.salt_len, c.iterations, c.out_len, &out) == 0);
      // A refused derivation zeroes the whole output, which TryPbkdf2 pre-filled with 0xAA.
      CHILD_CHECK(AllZero(out.data(), out.size()));
    }
    std::vector<unsigned char> out;
    CHILD_CHECK(TryPbkdf2(16, 1000, 32, &out) == 1);
    CHILD_CHECK(crypto_test::ToHex(out) == expected_hex);

    // Shutdown resets every piece of state checked here: no context, FIPS flag 0, decision back to
    // -1, and the built-in context's FIPS property turned off again.
    ShutdownCrypto();
    CHILD_CHECK(CryptoLibraryContext() == nullptr);
    CHILD_CHECK(IsFipsMode() == 0);
    CHILD_CHECK(SystemFipsDecision() == -1);
    CHILD_CHECK(EVP_default_properties_is_fips_enabled(nullptr) == 0);
    return "";
  });
  EXPECT_EQ(result, "");
}

// Describes one start-up scenario: the requested mode, the override variable and the policy file
// contents (null meaning absent), and the decision and FIPS state expected afterwards.
struct DecisionCase {
  const char* name;
  int mode;
  const char* vosket_fips;     // null: not set
  const char* policy;          // null: no policy file
  int expected_decision;       // SystemFipsDecision after start-up
  int expected_fips;           // IsFipsMode after start-up
};
// Prints only the case name, so gtest messages show readable names instead of raw struct bytes.
void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }

class CryptoInitDecisionTest : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(CryptoInitDecisionTest, FollowsTheDecisionOrder) {
  const DecisionCase c = GetParam();
  TempDir dir;
  // The policy file lives in a fresh temporary directory and is written only when the case
  // supplies contents, so PolicyMissing points at a path that does not exist.
  const std::string policy = dir.File("fips_enabled");
  if (c.policy != nullptr) {
    ASSERT_TRUE(crypto_test::WriteFile(policy, std::string(c.policy)));
  }
  std::string result = RunInChild([&]() -> std::string {
    SetEnv("VOSKET_FIPS", c.vosket_fips);
    // Removing these two variables leaves the outcome to depend only on the override variable and
    // the policy file.
    unsetenv("OPENSSL_CONF");
    unsetenv("OPENSSL_MODULES");
    // Done inside the forked child, so the redirected policy path does not reach the parent or
    // later tests.
    crypto_init_testing::SetFipsPolicyPath(policy.c_str());
    CHILD_CHECK(EVP_default_properties_is_fips_enabled(nullptr) == 0);
    UString reason;
    CHILD_CHECK(InitCrypto(c.mode, reason) == 1);
    CHILD_CHECK(SystemFipsDecision() == c.expected_decision);
    CHILD_CHECK(IsFipsMode() == c.expected_fips);
    // MD5 is fetchable exactly when the run is not in FIPS mode.
    CHILD_CHECK(CanFetchMd5(CryptoLibraryContext()) == (c.expected_fips == 0));
    ShutdownCrypto();
    return "";
  });
  EXPECT_EQ(result, "");
}

// Each case gives mode, override value, policy contents, expected decision and expected FIPS
// state. The decision comes from the override set to exactly "1", then the policy file, then
// OpenSSL's defaults. Mode 1 then forces FIPS on, and mode 2 or any other unknown mode forces it
// off, whatever the decision.
INSTANTIATE_TEST_SUITE_P(
    Cases, CryptoInitDecisionTest,
    ::testing::Values(
        // The override wins over a policy that is off.
        DecisionCase{"OverrideBeatsPolicyOff", kCryptoModeAutomatic, "1", "0\n", 1, 1},
        // Not exactly "1": the policy decides.
        DecisionCase{"OverrideWithBlankIsIgnored", kCryptoModeAutomatic, "1 ", "0\n", 0, 0},
        DecisionCase{"OverrideYesIsIgnored", kCryptoModeAutomatic, "yes", "1\n", 1, 1},
        DecisionCase{"OverrideZeroIsIgnored", kCryptoModeAutomatic, "0", "1\n", 1, 1},
        // The system policy: any non-zero number is on.
        DecisionCase{"PolicyOne", kCryptoModeAutomatic, nullptr, "1\n", 1, 1},
        DecisionCase{"PolicyTwo", kCryptoModeAutomatic, nullptr, "2", 1, 1},
        DecisionCase{"PolicyZero", kCryptoModeAutomatic, nullptr, "0\n", 0, 0},
        // Not a number, empty or missing: not readable, OpenSSL's own
        // defaults (not FIPS here) decide.
        DecisionCase{"PolicyNotANumber", kCryptoModeAutomatic, nullptr, "on\n", 0, 0},
        DecisionCase{"PolicyEmpty", kCryptoModeAutomatic, nullptr, "", 0, 0},
        DecisionCase{"PolicyMissing", kCryptoModeAutomatic, nullptr, nullptr, 0, 0},
        // Mode 2 forbids FIPS whatever the system decides; the decision is
        // still made.
        DecisionCase{"ModeTwoForbids", kCryptoModeNoFips, "1", "1\n", 1, 0},
        DecisionCase{"OtherModeForbids", 7, "1", "1\n", 1, 0},
        // Mode 1 asks for FIPS whatever the system decides.
        DecisionCase{"ModeOneAsks", kCryptoModeFips, nullptr, "0\n", 0, 1}),
    [](const ::testing::TestParamInfo<DecisionCase>& info) { return std::string(info.param.name); });

// The third step of the decision: OpenSSL's built-in context already has
// FIPS default properties because its configuration set them.
TEST(CryptoInitTest, OpenSslOwnDefaultsDecideAndAreRestored) {
  TempDir dir;
  const std::string policy = dir.File("fips_enabled");
  // A non-numeric policy file makes the policy step unreadable, and the override is removed, so
  // only the third step is left to decide.
  ASSERT_TRUE(crypto_test::WriteFile(policy, std::string("not a number")));
  std::string result = RunInChild([&]() -> std::string {
    unsetenv("VOSKET_FIPS");
    crypto_init_testing::SetFipsPolicyPath(policy.c_str());
    // Loading the FIPS configuration into the built-in context is what turns its FIPS default
    // properties on before start-up.
    CHILD_CHECK(OSSL_LIB_CTX_load_config(nullptr, TULMORA_OPENSSL_FIPS_CONF) == 1);
    CHILD_CHECK(EVP_default_properties_is_fips_enabled(nullptr) == 1);

    UString reason;
    CHILD_CHECK(InitCrypto(kCryptoModeAutomatic, reason) == 1);
    CHILD_CHECK(SystemFipsDecision() == 1);
    CHILD_CHECK(IsFipsMode() == 1);
    ShutdownCrypto();
    // Shutdown after a FIPS run leaves the built-in context's FIPS properties as they were before
    // start-up.
    CHILD_CHECK(EVP_default_properties_is_fips_enabled(nullptr) == 1);

    // Without FIPS the built-in context gets a default provider and loses
    // its FIPS properties for the run; shutdown gives them back.
    CHILD_CHECK(InitCrypto(kCryptoModeNoFips, reason) == 1);
    CHILD_CHECK(IsFipsMode() == 0);
    CHILD_CHECK(EVP_default_properties_is_fips_enabled(nullptr) == 0);
    // During the non-FIPS run both the built-in context and the library's context can fetch MD5.
    // After shutdown the built-in context refuses it again.
    CHILD_CHECK(CanFetchMd5(nullptr));
    CHILD_CHECK(CanFetchMd5(CryptoLibraryContext()));
    ShutdownCrypto();
    CHILD_CHECK(EVP_default_properties_is_fips_enabled(nullptr) == 1);
    CHILD_CHECK(!CanFetchMd5(nullptr));
    return "";
  });
  EXPECT_EQ(result, "");
}

// With OPENSSL_CONF naming the FIPS configuration, a FIPS start must succeed; on failure the child
// returns the reason text so that the assertion shows it.
TEST(CryptoInitTest, StandardConfigurationNamedByOpenSslConf) {
  std::string result = RunInChild([&]() -> std::string {
    setenv("OPENSSL_CONF", TULMORA_OPENSSL_FIPS_CONF, 1);
    UString reason;
    if (InitCrypto(kCryptoModeFips, reason) != 1) return std::string(reason.c_str());
    CHILD_CHECK(IsFipsMode() == 1);
    CHILD_CHECK(!CanFetchMd5(CryptoLibraryContext()));
    ShutdownCrypto();
    return "";
  });
  EXPECT_EQ(result, "");
}

// openssl_conf is the value put in OPENSSL_CONF, null to leave it unset, so the message is checked
// in both forms.
struct MissingProviderCase {
  const char* name;
  const char* openssl_conf;  // null: not set
};
void PrintTo(const MissingProviderCase& c, std::ostream* os) { *os << c.name; }

class CryptoInitMissingProviderTest : public ::testing::TestWithParam<MissingProviderCase> {};

TEST_P(CryptoInitMissingProviderTest, NamesBothVariables) {
  const MissingProviderCase c = GetParam();
  TempDir empty_modules;
  std::string result = RunInChild([&]() -> std::string {
    // Pointing OPENSSL_MODULES at an empty directory leaves no FIPS module to load, so the FIPS
    // start fails.
    setenv("OPENSSL_MODULES", empty_modules.path().c_str(), 1);
    SetEnv("OPENSSL_CONF", c.openssl_conf);
    // reason starts non-empty. The prefix check from position 0 below then shows that a failed
    // start replaces its text rather than appending to it.
    UString reason("left over");
    CHILD_CHECK(InitCrypto(kCryptoModeFips, reason) == 0);
    CHILD_CHECK(CryptoLibraryContext() == nullptr);
    CHILD_CHECK(IsFipsMode() == 0);
    // The reason begins with a fixed message, then the OPENSSL_CONF value or "(not set)", then the
    // OPENSSL_MODULES directory.
    const std::string expected =
        std::string(
            "FIPS mode: the OpenSSL FIPS provider could not be loaded. Install the FIPS provider "
            "and run openssl fipsinstall, or use --no-fips\n  OPENSSL_CONF=") +
        (c.openssl_conf != nullptr ? c.openssl_conf : "(not set)") +
        "\n  OPENSSL_MODULES=" + empty_modules.path();
    const std::string text(reason.c_str(), reason.length());
    if (text.compare(0, expected.size(), expected) != 0) return "unexpected reason: " + text;
    // Then the error list: at most eight lines, each "\n  " + an entry.
    const std::string rest = text.substr(expected.size());
    size_t lines = 0;
    // Counts the error lines after the fixed part, jumping from one newline to the next; each line
    // must start with a newline and two spaces. For "\n  a\n  b" it counts 2.
    for (size_t pos = 0; pos < rest.size(); ++lines) {
      CHILD_CHECK(rest.compare(pos, 3, "\n  ") == 0);
      size_t next = rest.find('\n', pos + 1);
      pos = next == std::string::npos ? rest.size() : next;
    }
    CHILD_CHECK(lines >= 1 && lines <= 8);
    // Collecting the errors into reason empties OpenSSL's error queue.
    CHILD_CHECK(ERR_peek_error() == 0);
    // The same process can still start without FIPS.
    CHILD_CHECK(InitCrypto(kCryptoModeNoFips, reason) == 1);
    ShutdownCrypto();
    return "";
  });
  EXPECT_EQ(result, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, CryptoInitMissingProviderTest,
                         ::testing::Values(MissingProviderCase{"ConfNotSet", nullptr},
                                           MissingProviderCase{"ConfSet",
                                                               "/nonexistent/tulmora-openssl.cnf"}),
                         [](const ::testing::TestParamInfo<MissingProviderCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(CryptoInitTest, OlderOpenSslIsRefusedWithItsVersionText) {
  std::string result = RunInChild([]() -> std::string {
    // SetOpenSslVersion replaces the version number and text that start-up checks. A 3.4.0 number
    // is refused, and the refusal quotes the given text unchanged.
    crypto_init_testing::SetOpenSslVersion(0x304000f0UL, "OpenSSL 3.4.0 22 Oct 2024");
    UString reason;
    CHILD_CHECK(InitCrypto(kCryptoModeNoFips, reason) == 0);
    CHILD_CHECK(CryptoLibraryContext() == nullptr);
    CHILD_CHECK(reason ==
                "This release needs OpenSSL 3.5 or later, but the OpenSSL library is OpenSSL 3.4.0 "
                "22 Oct 2024. Install the vosket build for this system (install_vosket.sh in the "
                "Linux package picks it).");
    // The last 3.4 release number is still too old; 3.5.0 is enough.
    crypto_init_testing::SetOpenSslVersion(0x304fffffUL, "x");
    CHILD_CHECK(InitCrypto(kCryptoModeNoFips, reason) == 0);
    crypto_init_testing::SetOpenSslVersion(0x30500000UL, "OpenSSL 3.5.0");
    CHILD_CHECK(InitCrypto(kCryptoModeNoFips, reason) == 1);
    ShutdownCrypto();
    return "";
  });
  EXPECT_EQ(result, "");
}

// Each InitCrypto replaces the previous context without a shutdown in between, and the mode of the
// latest call decides, as MD5 availability shows.
TEST(CryptoInitTest, RepeatedStartUpReplacesTheContext) {
  std::string result = RunInChild([]() -> std::string {
    UString reason;
    CHILD_CHECK(InitCrypto(kCryptoModeNoFips, reason) == 1);
    CHILD_CHECK(CanFetchMd5(CryptoLibraryContext()));
    CHILD_CHECK(InitCrypto(kCryptoModeFips, reason) == 1);
    CHILD_CHECK(IsFipsMode() == 1);
    CHILD_CHECK(!CanFetchMd5(CryptoLibraryContext()));
    CHILD_CHECK(InitCrypto(kCryptoModeNoFips, reason) == 1);
    CHILD_CHECK(IsFipsMode() == 0);
    CHILD_CHECK(CanFetchMd5(CryptoLibraryContext()));
    // The FIPS run's change to the built-in context was undone.
    CHILD_CHECK(EVP_default_properties_is_fips_enabled(nullptr) == 0);
    ShutdownCrypto();
    return "";
  });
  EXPECT_EQ(result, "");
}

// In this process: start and stop repeatedly (the leak checker sees every
// context and provider released).
TEST(CryptoInitTest, ShutdownMayRunAtAnyTime) {
  // Shutdown before any start, and twice in a row, is accepted and leaves the not-started state:
  // null context, FIPS off, decision -1.
  ShutdownCrypto();
  ShutdownCrypto();
  EXPECT_EQ(CryptoLibraryContext(), nullptr);
  EXPECT_EQ(IsFipsMode(), 0);
  EXPECT_EQ(SystemFipsDecision(), -1);
  for (int i = 0; i < 3; ++i) {
    UString reason;
    ASSERT_EQ(InitCrypto(kCryptoModeNoFips, reason), 1) << reason.c_str();
    EXPECT_NE(CryptoLibraryContext(), nullptr);
    // A started run must have made a decision (not -1) even though mode 2 forbids FIPS.
    EXPECT_NE(SystemFipsDecision(), -1);
    ShutdownCrypto();
    EXPECT_EQ(CryptoLibraryContext(), nullptr);
    EXPECT_EQ(SystemFipsDecision(), -1);
  }
}

TEST(CryptoInitTest, AppendOpenSslErrorsKeepsTheFirstEight) {
  ERR_clear_error();
  // Eleven entries alternate between ones carrying data (even i) and plain ones (odd i), so both
  // line forms are checked and three entries lie beyond the limit of eight.
  for (int i = 0; i < 11; ++i) {
    if (i % 2 == 0)
      ERR_raise_data(ERR_LIB_USER, 100 + i, "entry %d", i);
    else
      ERR_raise(ERR_LIB_USER, 100 + i);
  }
  // Text already in the string is kept, and the errors are appended after it.
  UString text("before");
  AppendOpenSslErrors(text);
  EXPECT_EQ(ERR_peek_error(), 0u);
  const std::string s(text.c_str(), text.length());
  ASSERT_EQ(s.compare(0, 6, "before"), 0);
  std::vector<std::string> lines;
  // Splits the text after the 6-character prefix into lines, each of which must start with a
  // newline and two spaces.
  for (size_t pos = 6; pos < s.size();) {
    ASSERT_EQ(s.compare(pos, 3, "\n  "), 0) << s;
    size_t next = s.find('\n', pos + 1);
    if (next == std::string::npos) next = s.size();
    lines.push_back(s.substr(pos + 3, next - pos - 3));
    pos = next;
  }
  ASSERT_EQ(lines.size(), 8u) << s;
  // Line i must be OpenSSL's own error string for reason 100+i, with " (entry i)" appended when
  // the entry carried data. Matching from i = 0 shows that the oldest entries are the ones kept.
  for (int i = 0; i < 8; ++i) {
    char expected[256];
    ERR_error_string_n(ERR_PACK(ERR_LIB_USER, 0, 100 + i), expected, sizeof(expected));
    std::string want = expected;
    if (i % 2 == 0) want += " (entry " + std::to_string(i) + ")";
    EXPECT_EQ(lines[static_cast<size_t>(i)], want);
  }
  // An empty queue appends nothing.
  UString empty;
  AppendOpenSslErrors(empty);
  EXPECT_TRUE(empty.IsEmpty());
}

// Only exactly "1" and "0" choose a mode; null, empty, a trailing blank, other words and "01" all
// leave the choice automatic.
TEST(CryptoInitTest, StartModeFromTlmrFips) {
  struct Case {
    const char* value;
    int mode;
  };
  const Case cases[] = {{"1", kCryptoModeFips},      {"0", kCryptoModeNoFips},
                        {nullptr, kCryptoModeAutomatic}, {"", kCryptoModeAutomatic},
                        {"1 ", kCryptoModeAutomatic}, {"yes", kCryptoModeAutomatic},
                        {"01", kCryptoModeAutomatic}};
  for (const Case& c : cases)
    EXPECT_EQ(CryptoStartModeFromText(c.value), c.mode) << (c.value ? c.value : "(null)");
}

}  // namespace
