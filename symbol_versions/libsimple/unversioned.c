/* libsimple.so without version information: the same four names as the stages export,
 * each defined once, with no version script and no .symver. A client linked against a
 * versioned stage still finds every name here; the loader warns that the versions it
 * needs are not described and binds each name as it is. */
#include <stdio.h>

int first_function(int value) { printf("unversioned first_function\n"); return value; }
int second_function(int value) { printf("unversioned second_function\n"); return value; }
int third_function(int value) { return value; }
int fourth_function(int value) { return value; }
