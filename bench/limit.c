/* The limit for the start-up benchmark: the same job in C with stdio, which
 * a C++ program using iostreams cannot beat. Built statically by the
 * benchmark itself, which gives it the prompts (FIRST_PROMPT and
 * SECOND_PROMPT) from where the tests declare them. */
#include <stdio.h>

int main(void)
{
    float first = 0.0f;
    float second = 0.0f;
    fputs(FIRST_PROMPT, stdout);
    fflush(stdout);
    scanf("%f", &first);
    fputs(SECOND_PROMPT, stdout);
    fflush(stdout);
    scanf("%f", &second);
    volatile float product = first * second;
    printf("%g*%g=%g", first, second, (double)product);
    return 0;
}
