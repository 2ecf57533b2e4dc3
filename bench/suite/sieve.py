# Sieve of Eratosthenes over a list, run twice (plain loops, as in the other languages).
def sieve(n):
    flags = [True] * (n + 1)
    count = 0
    total = 0
    for i in range(2, n + 1):
        if flags[i]:
            count += 1
            total = (total + i) & 0xFFFFFF
            if i * i <= n:
                for j in range(i * i, n + 1, i):
                    flags[j] = False
    return (count + total) & 0xFFFFFF

def main():
    check = 0
    for round in range(2):
        check = (check + sieve(1000000) + round) & 0xFFFFFF
    print(check)

main()
