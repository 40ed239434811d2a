#include <cstdio>
int main() { std::fputs("ktr-asm: not built yet\n", stderr); return 1; }
