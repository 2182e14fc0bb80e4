/* The checks of the C host programs: each one counted, a failure named on
 * standard error, and the closing line "N passed, N failed". */
#ifndef IMGFILTER_TESTS_BINDING_C_CHECK_H
#define IMGFILTER_TESTS_BINDING_C_CHECK_H

#include <stdio.h>

static int failures = 0;
static int checks = 0;

static void check(int condition, const char* what) {
    ++checks;
    if (!condition) {
        ++failures;
        fprintf(stderr, "FAILED: %s\n", what);
    }
}

/* Prints the closing line; the program's exit status. */
static int checkSummary(void) {
    printf("%d passed, %d failed\n", checks - failures, failures);
    return failures == 0 ? 0 : 1;
}

#endif
