// Each library counts once: one variable gives 1 then 2, two variables 1 then 1.
#include <cstdio>

int id_a();
int id_b();
int tally_a();
int tally_b();

int main()
{
    int a = id_a();
    int b = id_b();
    std::printf("next_id: %d then %d\n", a, b);
    a = tally_a();
    b = tally_b();
    std::printf("Tally<int>::n: %d then %d\n", a, b);
    return 0;
}
