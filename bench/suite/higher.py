# Higher-order code: map, filter and fold with function values and partial
# application (closures fixing the last argument).
from functools import reduce


def fixarg2(f, b):
    return lambda a: f(a, b)


def fixarg3(f, c):
    return lambda a, b: f(a, b, c)


def map_list(f, l):
    return [f(x) for x in l]


def filter_list(p, l):
    return [x for x in l if p(x)]


def addk(x, k):
    return x + k


def is_multiple(x, k):
    return x % k == 0


def mix_with(acc, x, w):
    return (acc * w + x) & 0xFFFFFF


def main():
    l = list(range(1000))
    check = 0
    for r in range(6000):
        shifted = map_list(fixarg2(addk, r), l)
        kept = filter_list(fixarg2(is_multiple, 3), shifted)
        check = reduce(fixarg3(mix_with, 31), kept, check)
    print(check)


main()
