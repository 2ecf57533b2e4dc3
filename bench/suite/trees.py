# Binary trees of depth 16: many short-lived blocks, one long-lived tree.
def make(d):
    if d == 0:
        return (None, None)
    d -= 1
    return (make(d), make(d))

def check(t):
    l, r = t
    if l is None:
        return 1
    return 1 + check(l) + check(r)

def main():
    max_depth = 16
    check0 = check(make(max_depth + 1))
    long_lived = make(max_depth)
    total = check0
    for d in range(4, max_depth + 1, 2):
        iterations = 1 << (max_depth - d + 4)
        s = 0
        for i in range(iterations):
            s += check(make(d))
        total = (total + s) & 0xFFFFFF
    print((total + check(long_lived)) & 0xFFFFFF)

main()
