// Program entry. The main window does not exist yet: until it does, the
// program reports what it was built with and that it has no window.
#include <openssl/crypto.h>
#include <cstdio>

int main()
{
    std::printf("Tulmora %s\n", "0.1");
    std::printf("Built with %s.\n", OpenSSL_version(OPENSSL_VERSION));
    std::printf("The program has no main window yet: the libraries are built and their tests "
                "run with scripts/test.\n");
    return 0;
}
