# Calls of small functions with one to four arguments from a loop, and a
# partial application called through a function value.
import functools


def f1(a): return (a * 3 + 1) & 0xFFFF
def f2(a, b): return (a + b) & 0xFFFF
def f3(a, b, c): return (a + b - c) & 0xFFFF
def f4(a, b, c, d): return (a + b + c + d) & 0xFFFF
def scale(k, x): return (k * x) & 0xFFFF


def main():
    acc = 0
    g = functools.partial(scale, 7)
    for i in range(2000000):
        acc = f4(f1(i), f2(acc, i), f3(acc, i, 5), g(i)) & 0xFFFFFF
    print(acc)


main()
