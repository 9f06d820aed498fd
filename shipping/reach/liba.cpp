// liba.so needs libb.so: its NEEDED entry names libb.so, and the loader looks for it on
// liba.so's behalf, with liba.so's own run path.
extern "C" int b_value();
extern "C" int a_value() { return b_value() + 1; }
