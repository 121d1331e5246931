/* The limit for the start-up benchmark: the same job in C with stdio, which
 * a C++ program using iostreams cannot beat. Built statically by the
 * benchmark itself. */
#include <stdio.h>

int main(void)
{
    float first = 0.0f;
    float second = 0.0f;
    fputs("Enterfirst number : ", stdout);
    fflush(stdout);
    scanf("%f", &first);
    fputs("Enter second number : ", stdout);
    fflush(stdout);
    scanf("%f", &second);
    volatile float product = first * second;
    printf("%g*%g=%g", first, second, (double)product);
    return 0;
}
