#include <cerrno>
#include <csignal>
#include <cstddef>
#include <iostream>
#include <streambuf>

#ifdef _WIN32
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Standard input for std::cin, read in blocks rather than a character at a
// time through C's stdio, so that a long run of white space costs what
// copying it costs. What std::cin >> reads of it is the same: the
// extraction, not the buffer, decides where a number ends.
//
// A regular file is read in large blocks, and what was read ahead of the
// numbers is given back at the end (the file's offset is moved back), so
// that the next reader of the same file, as in { multiply; cat; } < file,
// gets the rest from just after the second number, as C's stdio leaves
// it. A pipe or a terminal cannot be given anything back: it is read in
// C's stdio's blocks of 4096 bytes, never more, so that no more is taken
// from it than before. On Windows the reads go through the C runtime's
// _read in the stream's text mode, as stdio's did: CRLF arrives as LF, and
// Ctrl-Z ends the input.
class Input : public std::streambuf {
public:
    Input()
    {
#ifndef _WIN32
        struct stat status;
        if (fstat(0, &status) == 0 && S_ISREG(status.st_mode)) {
            block_ = sizeof buffer_;
            seekable_ = true;
        }
#endif
    }

    // Moves a regular file's offset back over what was read but not used.
    void give_back()
    {
#ifndef _WIN32
        if (seekable_ && gptr() < egptr()) {
            lseek(0, -static_cast<off_t>(egptr() - gptr()), SEEK_CUR);
        }
#endif
        setg(buffer_, buffer_, buffer_);
    }

protected:
    int_type underflow() override
    {
        if (gptr() < egptr()) {
            return traits_type::to_int_type(*gptr());
        }
#ifdef _WIN32
        int got = _read(0, buffer_, static_cast<unsigned>(block_));
#else
        ssize_t got;
        do {
            got = read(0, buffer_, block_);
        } while (got < 0 && errno == EINTR);
#endif
        // An error (standard input closed, or a directory) ends the input,
        // as it does for stdio.
        if (got <= 0) {
            return traits_type::eof();
        }
        setg(buffer_, buffer_, buffer_ + got);
        return traits_type::to_int_type(*gptr());
    }

private:
    char buffer_[65536];
    std::size_t block_ = 4096;
    bool seekable_ = false;
};

// Static, so that its 64 KiB are not main's stack frame.
Input input;

} // namespace

int main()
{
#ifdef SIGPIPE
    // A write to a pipe whose reader has gone must fail like any other
    // write, which the program ignores, instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    std::streambuf* const stdio = std::cin.rdbuf(&input);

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
    input.give_back();
    std::cin.rdbuf(stdio);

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
