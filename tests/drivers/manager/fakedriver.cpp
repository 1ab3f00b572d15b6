// A stand-in driver program for the driver manager tests. Started under a
// driver's executable name, it records its command line and the ini file it
// was given into $ZD_FAKE_DRIVER_DIR/<pid>.rec, then waits to be killed.
// It ends by itself after ten minutes so that a crashed test leaves nothing
// running for long.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

int main(int argc, char **argv)
{
    alarm(600);
    const char *dir = std::getenv("ZD_FAKE_DRIVER_DIR");
    if (dir && *dir) {
        std::ostringstream rec;
        for (int i = 0; i < argc; ++i)
            rec << "arg=" << argv[i] << '\n';
        if (argc > 1) {
            std::ifstream ini(argv[1], std::ios::binary);
            if (ini) {
                rec << "ini-begin\n" << ini.rdbuf();
            }
        }
        const std::string base = std::string(dir) + '/' + std::to_string(getpid());
        {
            std::ofstream out(base + ".tmp", std::ios::binary);
            out << rec.str();
        }
        // Readers never see half a record.
        std::rename((base + ".tmp").c_str(), (base + ".rec").c_str());
    }
    std::printf("fake driver %d up\n", int(getpid()));
    std::fflush(stdout);
    for (;;)
        pause();
}
