# String building and searching: str, +, join, find, replace, len.
def count(h, n, p, acc):
    while True:
        at = h.find(n, p)
        if at < 0:
            return acc
        p = at + len(n)
        acc += 1

def main():
    check = 0
    for round in range(40):
        text = "".join([str(i) + "," for i in range(50000 + round)])
        replaced = text.replace("12", "<twelve>")
        check = (check + count(text, "12", 0, 0) * 7 + count(replaced, "9,1", 0, 0) + len(replaced)) & 0xFFFFFF
    print(check)

main()
