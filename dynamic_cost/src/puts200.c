// 200 pointers to one function of another module: 200 relocations against one name,
// and main's comparison with puts adds a GOT slot, a 201st (readelf -rW: 200
// R_X86_64_64 and one R_X86_64_GLOB_DAT). The loader looks puts up once and takes the
// other 200 from its one-entry cache: LD_DEBUG=statistics counts them apart ("number of
// relocations from cache").
#include <stdio.h>

#define P5 puts, puts, puts, puts, puts
#define P25 P5, P5, P5, P5, P5
#define P100 P25, P25, P25, P25

int (*const table[200])(const char *) = {P100, P100};

int main(void)
{
    return table[199] != puts;
}
