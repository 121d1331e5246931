"""An exact model of what multiply writes for a given standard input.

It is written from the rules the program relies on, not from its code, so
that the two can be compared:

* a read skips white space, then takes the longest text that can continue a
  number the way the C++ stream library does (optional sign, digits with at
  most one ".", then an "e" or "E" with an optional sign and digits);
* that text is converted to the nearest IEEE 754 single-precision value, ties
  to even; text that is not a whole number ("", ".", "1e") gives 0 and fails
  the stream, and a value beyond the single-precision range gives the largest
  finite value of its sign and fails the stream too;
* a failed stream, or one that has reached the end of the input, fails every
  later read, which leaves its number at 0;
* the product is the exact product rounded once to single precision;
* numbers are written in general notation with precision 6, as printf's
  "%.6g" does, ties at the sixth digit to even.

Everything is done in exact rational arithmetic with fractions.Fraction, so
the model itself has no rounding of its own.
"""

import re
from fractions import Fraction

# The prompts, byte for byte, as the program writes them: the first has no
# blank between its first two words. Every test and the benchmark take
# them from here.
FIRST_PROMPT = b"Enterfirst number : "
SECOND_PROMPT = b"Enter second number : "
PROMPTS = FIRST_PROMPT + SECOND_PROMPT

WHITE_SPACE = re.compile(rb"[ \t\n\v\f\r]*")
# What a read takes: a sign and digits with at most one point, then an
# exponent mark with an optional sign and digits, which only a mantissa with
# a digit may have. The mark is taken even when no digit follows it.
MANTISSA_TEXT = re.compile(rb"[+-]?[0-9]*(?:\.[0-9]*)?")
EXPONENT_TEXT = re.compile(rb"(?:[eE][+-]?[0-9]*)?")

MANTISSA_BITS = 24  # including the implicit leading bit
MIN_EXPONENT = -126  # of the smallest normal value
MAX_EXPONENT = 127
FLT_MAX = Fraction((2**MANTISSA_BITS - 1) * 2 ** (MAX_EXPONENT - MANTISSA_BITS + 1))
INF = "inf"
# A midpoint between two floats, the only place where rounding can turn,
# has fewer than 120 significant decimal digits.
KEPT_DIGITS = 200


class Float:
    """A single-precision value: a sign and either an exact magnitude or INF."""

    __slots__ = ("negative", "magnitude")

    def __init__(self, negative, magnitude):
        self.negative = negative
        self.magnitude = magnitude

    def __repr__(self):
        return f"Float({'-' if self.negative else '+'}{self.magnitude})"


ZERO = Float(False, Fraction(0))


def _round_half_even(x):
    """The integer nearest to the non-negative Fraction x, ties to even."""
    whole, rest = divmod(x.numerator, x.denominator)
    twice = 2 * rest
    if twice > x.denominator or (twice == x.denominator and whole % 2 == 1):
        whole += 1
    return whole


def binary_exponent(x):
    """The e with 2**e <= x < 2**(e+1), for a positive Fraction x."""
    e = x.numerator.bit_length() - x.denominator.bit_length()
    if x < Fraction(2) ** e:
        e -= 1
    return e


def round_to_float(negative, x):
    """Rounds the exact non-negative magnitude x to single precision."""
    if x == 0:
        return Float(negative, Fraction(0))
    exponent = max(binary_exponent(x), MIN_EXPONENT)
    quantum = Fraction(2) ** (exponent - MANTISSA_BITS + 1)
    rounded = _round_half_even(x / quantum) * quantum
    if rounded > FLT_MAX:
        return Float(negative, INF)
    return Float(negative, rounded)


def parse_float_text(text):
    """Converts the text a read has taken into (Float, ok).

    The text holds only what a read accepts, so it is a whole number unless
    its mantissa has no digit or its exponent mark has no digits after it.
    """
    i = 0
    negative = False
    if text[i:i + 1] in (b"+", b"-"):
        negative = text[i:i + 1] == b"-"
        i += 1
    mantissa_end = text.find(b"e", i)
    if mantissa_end < 0:
        mantissa_end = len(text)
    mantissa = text[i:mantissa_end]
    whole, _, fraction = mantissa.partition(b".")
    if not (whole + fraction):
        return ZERO, False
    exponent = 0
    if mantissa_end < len(text):
        exponent_text = text[mantissa_end + 1:]
        sign = 1
        if exponent_text[:1] in (b"+", b"-"):
            sign = -1 if exponent_text[:1] == b"-" else 1
            exponent_text = exponent_text[1:]
        if not exponent_text:
            return ZERO, False
        # A long exponent only matters for its size: clamp it so that the
        # arithmetic below stays small.
        exponent_digits = exponent_text.lstrip(b"0") or b"0"
        exponent = sign * (10**9 if len(exponent_digits) > 9 else int(exponent_digits))
    digits = (whole + fraction).lstrip(b"0")
    scale = exponent - len(fraction)
    if not digits:
        return Float(negative, Fraction(0)), True
    if len(digits) > KEPT_DIGITS:
        # Digits past KEPT_DIGITS can only say whether the value lies above
        # the kept ones; no rounding boundary falls between the two.
        sticky = b"1" if digits[KEPT_DIGITS:].strip(b"0") else b"0"
        scale += len(digits) - KEPT_DIGITS - 1
        digits = digits[:KEPT_DIGITS] + sticky
    magnitude = scale + len(digits)  # 10**(magnitude-1) <= value < 10**magnitude
    if magnitude > 40:
        return Float(negative, FLT_MAX), False
    if magnitude < -47:
        return Float(negative, Fraction(0)), True
    value = round_to_float(negative, int(digits) * Fraction(10) ** scale)
    if value.magnitude == INF:
        return Float(negative, FLT_MAX), False
    return value, True


class Input:
    """Standard input as the stream sees it: bytes, a position and a state."""

    def __init__(self, data):
        self.data = data
        self.pos = 0
        self.failed = False
        self.at_end = False

    def read_float(self, current):
        """One formatted read; returns the number's value afterwards."""
        if self.failed or self.at_end:
            self.failed = True
            return current
        self.pos = WHITE_SPACE.match(self.data, self.pos).end()
        if self.pos == len(self.data):
            self.at_end = self.failed = True
            return current
        end = MANTISSA_TEXT.match(self.data, self.pos).end()
        if self.data[self.pos:end].strip(b"+-."):
            end = EXPONENT_TEXT.match(self.data, end).end()
        text = self.data[self.pos:end].replace(b"E", b"e")
        self.pos = end
        if end == len(self.data):
            self.at_end = True  # the read looked past its last character
        value, ok = parse_float_text(text)
        if not ok:
            self.failed = True
        return value


def format_general(value):
    """value written as "%.6g" writes it."""
    sign = "-" if value.negative else ""
    x = value.magnitude
    if x == INF:
        return sign + "inf"
    if x == 0:
        return sign + "0"
    # x = digits * 10**(exponent - 5), with digits of six figures
    exponent = len(str(x.numerator)) - len(str(x.denominator))
    if x < Fraction(10) ** exponent:
        exponent -= 1
    digits = _round_half_even(x / Fraction(10) ** (exponent - 5))
    if digits == 10**6:
        digits //= 10
        exponent += 1
    figures = str(digits)
    if -4 <= exponent < 6:
        if exponent >= 0:
            text = figures[:exponent + 1] + "." + figures[exponent + 1:]
        else:
            text = "0." + "0" * (-exponent - 1) + figures
        text = text.rstrip("0").rstrip(".")
        return sign + text
    mantissa = (figures[0] + "." + figures[1:]).rstrip("0").rstrip(".")
    return f"{sign}{mantissa}e{'-' if exponent < 0 else '+'}{abs(exponent):02d}"


def multiply(a, b):
    negative = a.negative != b.negative
    if a.magnitude == INF or b.magnitude == INF:
        # Not reachable from text: a read never yields an infinity.
        raise ValueError("infinite operand")
    return round_to_float(negative, a.magnitude * b.magnitude)


def expected_output(data):
    """The exact bytes multiply writes to standard output for input data."""
    stream = Input(data)
    first = stream.read_float(ZERO)
    second = stream.read_float(ZERO)
    product = multiply(first, second)
    line = f"{format_general(first)}*{format_general(second)}={format_general(product)}"
    return PROMPTS + line.encode("ascii")


def write_white_space(f):
    """100 MB of white space before two numbers: it is read in constant memory."""
    chunk = b" \t\r\n" * (1 << 18)
    for _ in range(100):
        f.write(chunk)
    f.write(b"2\n\n3\n")


def write_ten_million_digits(f):
    """A number of ten million digits, then another: it is kept whole while it is read."""
    f.write(b"3." + b"1" * (10**7 - 1) + b" 2\n")


# The large inputs the robust tests give the program, which the benchmark
# measures too.
LARGE_INPUTS = {
    "100 MB of white space, then 2 and 3": write_white_space,
    "a number of ten million digits, then 2": write_ten_million_digits,
}
