"""Compares multiply with the exact model on generated inputs.

    differential.py --count N [--seed S] [--jobs J] [--timeout T] [--] [EMULATOR...] PROGRAM

Each input is fed to one run of the program; its standard output must equal
the model's bytes, its standard error must be empty and its exit status 0.
The inputs come from a seeded generator, so a failure is reproduced by the
seed it prints. A long soak run is the same command with a larger --count
and another --seed. Under an emulator a case that stalls, or whose run
ends with a status other than 0, is run once more (see support.Runner).
"""

import concurrent.futures
import os
import random
import sys
from fractions import Fraction

import model
from support import PROMPTS_DECLARED, Runner, Suspect, arguments

SEPARATORS = [" ", "\t", "\n", "\r\n", "  ", "\n\n", " \t\r\n", "\v", "\f", "\n \n\t"]
ENDINGS = ["\n", "\r\n", "", " ", "\n\n", "x", "\nrest"]
BAD_TEXT = [
    "abc", "1,5", "1e", "1e+", "1E-", ".", "-", "+", "+-1", "--1", "inf", "-inf",
    "nan", "NaN", "0x1p3", "0X1A", "1e5e5", "1e.5", ".e1", "1..2", "e5", "\xe9",
    "\u0663", "#", "1e+-2", "- 1", "1.2.3",
]


def exact_decimal(x):
    """The exact decimal text of the Fraction x (a dyadic rational)."""
    negative = x < 0
    x = abs(x)
    scale = 0
    while x.denominator != 1:
        x *= 10
        scale += 1
    digits = str(x.numerator).rjust(scale + 1, "0")
    text = digits[:len(digits) - scale] + ("." + digits[len(digits) - scale:] if scale else "")
    return ("-" if negative else "") + text


def random_float_fraction(rng, low_exponent=-149, high_exponent=127):
    """An exact random single-precision value, as a Fraction."""
    exponent = rng.randint(low_exponent, high_exponent)
    if exponent < -126:  # subnormal: fewer significant bits
        return Fraction(rng.randint(1, 2**23 - 1), 2**149)
    return Fraction(rng.randint(2**23, 2**24 - 1)) * Fraction(2) ** (exponent - 23)


def sign(rng):
    return rng.choice(["", "", "", "-", "+"])


def digits(rng, n):
    return "".join(rng.choice("0123456789") for _ in range(n))


def signed_exponent(rng, low, high):
    e = rng.randint(low, high)
    mark = rng.choice("eE")
    if e < 0:
        return f"{mark}-{-e}"
    return f"{mark}{rng.choice(['', '+'])}{e}"


def simple(rng):
    return sign(rng) + rng.choice([str(rng.randint(0, 1000)), f"{rng.uniform(0, 1000):.{rng.randint(0, 6)}f}"])


def long_mantissa(rng):
    n = rng.randint(8, 60) if rng.random() < 0.95 else rng.randint(4000, 6000)
    text = digits(rng, n)
    point = rng.randint(0, n)
    return sign(rng) + text[:point] + "." + text[point:]


def scientific(rng):
    mantissa = digits(rng, rng.randint(1, 12))
    if rng.random() < 0.5:
        point = rng.randint(0, len(mantissa))
        mantissa = mantissa[:point] + "." + mantissa[point:]
    if mantissa == ".":
        mantissa = "1."
    return sign(rng) + mantissa + signed_exponent(rng, -50, 45)


def subnormal(rng):
    return sign(rng) + f"{rng.uniform(1, 10):.{rng.randint(0, 9)}f}" + f"e-{rng.randint(38, 46)}"


def exact_value(rng):
    """Every digit of a random single-precision value."""
    x = random_float_fraction(rng, -149, 30)
    return sign(rng) + exact_decimal(x)


def near_midpoint(rng):
    """A decimal at or just beside the midpoint of two adjacent floats.

    Converting through double first and then to float rounds these twice and
    can land on the wrong neighbour; converted directly they must not.
    """
    low = random_float_fraction(rng, -149, 127)
    exponent = model.binary_exponent(low)
    quantum = Fraction(2) ** (max(exponent, model.MIN_EXPONENT) - 23)
    midpoint = low + quantum / 2
    text = exact_decimal(midpoint)
    if "." not in text:
        text += "."
    nudge = rng.choice(["", "up", "down"])
    if nudge == "up":
        text += "0" * rng.randint(5, 30) + "1"
    elif nudge == "down":
        # The exact midpoint less one unit in the last of many more places.
        places = len(text.split(".")[1]) + rng.randint(5, 30)
        below = midpoint - Fraction(1, 10**places)
        text = exact_decimal(below)
    return sign(rng) + text


def sixth_digit_tie(rng):
    """A value exactly halfway at the sixth significant digit."""
    shape = rng.randint(0, 4)
    if shape == 0:
        return sign(rng) + str(rng.randint(100000, 999999) * 10 + 5)  # 7 digits, exact
    fraction = {1: ".5", 2: rng.choice([".25", ".75"]), 3: rng.choice([".125", ".375", ".625", ".875"]),
                4: rng.choice([".0625", ".1875", ".3125", ".4375", ".5625", ".6875", ".8125", ".9375"])}[shape]
    whole_digits = 7 - len(fraction) + 1
    return sign(rng) + str(rng.randint(10 ** (whole_digits - 1), 10**whole_digits - 1)) + fraction


def near_limits(rng):
    return sign(rng) + rng.choice([
        "3.4028234e38", "3.40282347e+38", "3.4028235e38", "3.40282357e38", "3.5e38", "1e39",
        "1.17549435e-38", "1.1754942e-38", "1.4e-45", "1.401298464e-45", "7e-46", "7.1e-46",
        "7.006492321624085e-46", "7.006492321624086e-46", "1e-50", "0", "0.000", "00", "0e5",
        "1e99999999999999999999", "1e-99999999999999999999",
    ])


def large_product_pair(rng):
    """Two numbers whose product lies near or beyond the largest float."""
    a = f"{rng.uniform(1, 9.99):.6f}e{rng.randint(17, 20)}"
    b = f"{rng.uniform(1, 9.99):.6f}e{rng.randint(17, 20)}"
    return sign(rng) + a, sign(rng) + b


def small_product_pair(rng):
    """Two numbers whose product is subnormal, or underflows to zero."""
    a = f"{rng.uniform(1, 9.99):.7f}e-{rng.randint(15, 25)}"
    b = f"{rng.uniform(1, 9.99):.7f}e-{rng.randint(15, 28)}"
    return sign(rng) + a, sign(rng) + b


def odd_product_pair(rng):
    """Two odd integers whose exact product needs more than 24 bits."""
    a = rng.randrange(2**11 + 1, 2**14, 2)
    b = rng.randrange(2**11 + 1, 2**14, 2)
    return sign(rng) + str(a), sign(rng) + str(b)


NUMBERS = [simple, long_mantissa, scientific, subnormal, exact_value, near_midpoint,
           sixth_digit_tie, near_limits]
PAIRS = [large_product_pair, small_product_pair, odd_product_pair]


def number(rng):
    if rng.random() < 0.05:
        return rng.choice(BAD_TEXT)
    return rng.choice(NUMBERS)(rng)


def generate(rng):
    """One whole standard input."""
    if rng.random() < 0.3:
        first, second = rng.choice(PAIRS)(rng)
    else:
        first, second = number(rng), number(rng)
    lead = rng.choice(["", "", "", " ", "\n", "\n\n\t "])
    shape = rng.random()
    if shape < 0.85:
        text = lead + first + rng.choice(SEPARATORS) + second + rng.choice(ENDINGS)
    elif shape < 0.9:
        text = lead + first + rng.choice(ENDINGS)  # the input ends before the second number
    elif shape < 0.95:
        text = first + rng.choice(BAD_TEXT) + second  # leftovers glued to the first number
    else:
        text = first + rng.choice(SEPARATORS) + second + rng.choice(SEPARATORS) + number(rng)
    return text.encode("utf-8")


def problem_with(runner, data, shape=None):
    """What is wrong with the program's answer to data, or None; shape, if
    given, is a pattern that its whole output must match."""
    try:
        done = runner.run(data)
    except Suspect as suspect:
        return str(suspect)
    if done.stderr:
        return f"standard error {done.stderr[:300]!r}"
    if shape and not shape.fullmatch(done.stdout):
        return f"output of the wrong shape {done.stdout[:200]!r}"
    expected = model.expected_output(data)
    if done.stdout == expected:
        return None
    if not done.stdout.startswith(model.PROMPTS):
        return f"wrote    {done.stdout!r}\n    expected {expected!r}\n    (the prompts are {PROMPTS_DECLARED})"
    return f"wrote    {done.stdout[len(model.PROMPTS):]!r}\n    expected {expected[len(model.PROMPTS):]!r}"


def options(parser):
    parser.add_argument("--count", type=int, required=True, help="how many inputs (the suite: tests/CMakeLists.txt)")
    parser.add_argument("--seed", type=int, default=20261222)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)


def main():
    args = arguments(__doc__, options)
    runner = Runner(args.command, args.timeout)

    rng = random.Random(args.seed)
    inputs = [generate(rng) for _ in range(args.count)]
    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        problems = pool.map(lambda data: problem_with(runner, data), inputs)
        for index, (data, problem) in enumerate(zip(inputs, problems)):
            if problem:
                failures.append(f"case {index}: input {data!r}\n    {problem}")

    print(f"{args.count} generated inputs, seed {args.seed}: {len(failures)} differ from the model")
    runner.report()
    for failure in failures[:20]:
        print(failure)
    if failures:
        print(f"reproduce with: --seed {args.seed} --count {args.count}")
        sys.exit(1)


if __name__ == "__main__":
    main()
