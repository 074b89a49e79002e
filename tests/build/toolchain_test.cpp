// The program links OpenSSL 3.5 statically, with its symbols hidden so that
// a PKCS#11 module loaded later keeps using the system's libcrypto.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/opensslv.h>

TEST(Toolchain, LinkedOpenSslIsAtLeast35)
{
    EXPECT_GE(OpenSSL_version_num(), 0x30500000UL) << OpenSSL_version(OPENSSL_VERSION);
    EXPECT_GE(OPENSSL_VERSION_NUMBER, 0x30500000UL);
}

TEST(Toolchain, OpenSslSymbolsAreNotExported)
{
    // Our static copy must not be what the dynamic linker finds by name.
    void* found = dlsym(RTLD_DEFAULT, "OpenSSL_version_num");
    EXPECT_NE(found, reinterpret_cast<void*>(&OpenSSL_version_num));
}

TEST(Toolchain, SystemLibcryptoLoadsBesideOurs)
{
    void* sys = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (sys == nullptr)
        GTEST_SKIP() << "the system libcrypto is not installed";
    using VersionFn = unsigned long (*)();
    auto sysVersion = reinterpret_cast<VersionFn>(dlsym(sys, "OpenSSL_version_num"));
    ASSERT_NE(sysVersion, nullptr);
    // The system library answers for itself; ours still reports 3.5.
    EXPECT_NE(reinterpret_cast<void*>(sysVersion), reinterpret_cast<void*>(&OpenSSL_version_num));
    EXPECT_GE(OpenSSL_version_num(), 0x30500000UL);
    dlclose(sys);
}

TEST(Toolchain, FipsProviderLoadsFromTheBootstrapConfiguration)
{
    OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(OSSL_PROVIDER_set_default_search_path(ctx, TULMORA_OPENSSL_MODULES), 1);
    ASSERT_EQ(OSSL_LIB_CTX_load_config(ctx, TULMORA_OPENSSL_FIPS_CONF), 1);
    EXPECT_EQ(OSSL_PROVIDER_available(ctx, "fips"), 1);
    EVP_MD* sha = EVP_MD_fetch(ctx, "SHA2-256", "fips=yes");
    EXPECT_NE(sha, nullptr);
    EVP_MD_free(sha);
    // MD5 is not a FIPS algorithm: with only fips and base it cannot be fetched.
    EVP_MD* md5 = EVP_MD_fetch(ctx, "MD5", nullptr);
    EXPECT_EQ(md5, nullptr);
    EVP_MD_free(md5);
    OSSL_LIB_CTX_free(ctx);
}
