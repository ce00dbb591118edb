// Entry point of vorn-player.
#include <cstdio>

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::fputs("vorn-player: playing a game is not available in this build yet\n", stderr);
    return 1;
}
