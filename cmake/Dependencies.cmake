# Third-party libraries.
#
# OpenSSL 3.5 comes from the prefix that scripts/bootstrap builds; it is
# linked statically and its symbols are kept out of every binary's
# dynamic symbol table (--exclude-libs), so a PKCS#11 module loaded later
# with dlopen binds to the system's own libcrypto, not to ours.

set(TULMORA_OPENSSL_PREFIX "" CACHE PATH "Prefix of the OpenSSL 3.5 build (see scripts/bootstrap)")
if(NOT TULMORA_OPENSSL_PREFIX OR NOT EXISTS "${TULMORA_OPENSSL_PREFIX}/lib/libcrypto.a")
  message(FATAL_ERROR "TULMORA_OPENSSL_PREFIX must name an OpenSSL 3.5 prefix with lib/libcrypto.a; run scripts/bootstrap")
endif()
add_library(tulmora_crypto_lib STATIC IMPORTED GLOBAL)
set_target_properties(tulmora_crypto_lib PROPERTIES
  IMPORTED_LOCATION "${TULMORA_OPENSSL_PREFIX}/lib/libcrypto.a"
  INTERFACE_INCLUDE_DIRECTORIES "${TULMORA_OPENSSL_PREFIX}/include"
  INTERFACE_LINK_LIBRARIES "dl;pthread"
  INTERFACE_LINK_OPTIONS "LINKER:--exclude-libs,libcrypto.a")
add_library(Tulmora::Crypto ALIAS tulmora_crypto_lib)
# The FIPS-mode configuration written by scripts/bootstrap.
set(TULMORA_OPENSSL_FIPS_CONF "${TULMORA_OPENSSL_PREFIX}/ssl/openssl-fips.cnf")
set(TULMORA_OPENSSL_MODULES "${TULMORA_OPENSSL_PREFIX}/lib/ossl-modules")

find_package(ZLIB REQUIRED)
find_package(wxWidgets 3.2 REQUIRED COMPONENTS aui adv html core base)
include(${wxWidgets_USE_FILE})

if(TULMORA_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(TULMORA_BUILD_BENCH)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    set(TULMORA_BUILD_BENCH OFF)
  endif()
endif()
