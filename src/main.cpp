#include <csignal>
#include <iostream>

int main()
{
#ifdef SIGPIPE
    // A write to a pipe whose reader has gone must fail like any other
    // write, which the program ignores, instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
#endif

    // A read that fails on an already failed stream leaves its number
    // untouched, so both start at zero: a number that was not read shows as 0.
    float first = 0.0f;
    // The prompts' bytes are exact, this one's missing space included:
    // scripts that drive the program match them. (std::cin is tied to
    // std::cout, which each read flushes first: the prompt shows before
    // the program waits for its number.)
    std::cout << "Enterfirst number : ";
    std::cin >> first;

    float second = 0.0f;
    std::cout << "Enter second number : ";
    std::cin >> second;

    // The product is rounded once to single precision. On 32-bit x86 GCC
    // computes it in an 80-bit x87 register, and written straight from
    // that register (<< first * second) it shows 1e+20 times 1e+20 as
    // 1e+40 instead of inf: 9 cases of the table fail there. A float
    // variable is rounded when GCC stores it, which today it does, but
    // C++ lets it keep the wider value; the volatile makes the store, and
    // so the rounding, happen whatever the optimiser does.
    volatile float product = first * second;
    std::cout << first << "*" << second << "=" << product;

    // Bad input is not an error here: the result line is the whole answer.
    return 0;
}
