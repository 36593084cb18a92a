#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("quenmarkv %s\n", QM_VERSION);
            return 0;
        }
    }
    std::fprintf(stderr, "quenmarkv: the window is not built yet\n");
    return 0;
}
