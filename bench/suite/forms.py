# Loops as users write them: a for with an accumulator, a for with a step, a
# while with a counter, a loop over a list, and a global in a loop.
total = 0


def build(n):
    l = None
    for i in range(1, n + 1):
        l = (i, l)
    return l


def main():
    global total
    acc = 0
    j = 0
    l = build(1000)
    for i in range(6000000):
        acc = (acc + i * 3 + 7) & 0xFFFFFF
    for i in range(0, 6000000, 2):
        acc = (acc + i) & 0xFFFFFF
    while j < 6000000:
        acc = (acc * 5 + j) & 0xFFFFFF
        j = j + 1
    for k in range(3000):
        p = l
        while p is not None:
            acc = (acc + p[0] * k) & 0xFFFFFF
            p = p[1]
    for i in range(3000000):
        total = (total + acc + i) & 0xFFFFFF
    print((acc + total) & 0xFFFFFF)


main()
