# An integer loop: arithmetic, remainders, comparisons and a branch per turn.
def main():
    acc = 0
    for i in range(20000000):
        if i % 3 == 0:
            acc = (acc * 3 + i) & 0xFFFFFF
        elif acc > 8000000:
            acc = acc - i % 1000
        else:
            acc = acc + (i & 255)
    print(acc)

main()
