# Lists of lists: integer matrix products, each row a list of its own.
def matrix(n, seed):
    return [[(i * 7 + j * 13 + seed) % 1024 for j in range(n)] for i in range(n)]

def product(a, b, n):
    c = []
    for i in range(n):
        ai = a[i]
        row = [0] * n
        for j in range(n):
            total = 0
            for k in range(n):
                total = total + ai[k] * b[k][j]
            row[j] = total % 1021
        c.append(row)
    return c

def main():
    n = 160
    a, b = matrix(n, 1), matrix(n, 2)
    for _ in range(6):
        a = product(a, b, n)
    check = 0
    for i in range(n):
        for j in range(n):
            check = (check + a[i][j]) % 16777216
    print(check)

main()
