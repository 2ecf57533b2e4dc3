# List building, reversing and folding over cons cells (pairs), one block per
# element as in the other languages.
def build(n):
    acc = None
    while n:
        acc = (n, acc)
        n -= 1
    return acc

def rev(l):
    acc = None
    while l is not None:
        h, l = l
        acc = (h, acc)
    return acc

def mix(l, acc):
    while l is not None:
        h, l = l
        acc = (acc * 3 + h) & 0xFFFFFF
    return acc

def main():
    total = 0
    for round in range(20):
        total = (total + mix(rev(build(200000)), round)) & 0xFFFFFF
    print(total)

main()
