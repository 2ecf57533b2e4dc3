# A small interpreter: expressions and statements as tagged tuples,
# dispatched on the tag, running a counting loop over an environment list.
NUM, VAR, ADD, SUB, MUL, MOD, LT, EQ = range(8)
ASSIGN, BLOCK, WHILE, IF = range(4)


def evaluate(env, e):
    tag = e[0]
    if tag == NUM:
        return e[1]
    if tag == VAR:
        return env[e[1]]
    if tag == ADD:
        return evaluate(env, e[1]) + evaluate(env, e[2])
    if tag == SUB:
        return evaluate(env, e[1]) - evaluate(env, e[2])
    if tag == MUL:
        return evaluate(env, e[1]) * evaluate(env, e[2])
    if tag == MOD:
        return evaluate(env, e[1]) % evaluate(env, e[2])
    if tag == LT:
        return 1 if evaluate(env, e[1]) < evaluate(env, e[2]) else 0
    if tag == EQ:
        return 1 if evaluate(env, e[1]) == evaluate(env, e[2]) else 0
    raise ValueError(tag)


def execute(env, s):
    tag = s[0]
    if tag == ASSIGN:
        env[s[1]] = evaluate(env, s[2])
    elif tag == BLOCK:
        for x in s[1]:
            execute(env, x)
    elif tag == WHILE:
        while evaluate(env, s[1]) != 0:
            execute(env, s[2])
    elif tag == IF:
        if evaluate(env, s[1]) != 0:
            execute(env, s[2])
        else:
            execute(env, s[3])


# Variables: 0 is i, 1 is acc, 2 is n.
PROGRAM = (BLOCK, [
    (ASSIGN, 0, (NUM, 0)),
    (ASSIGN, 1, (NUM, 0)),
    (WHILE, (LT, (VAR, 0), (VAR, 2)), (BLOCK, [
        (IF, (EQ, (MOD, (VAR, 0), (NUM, 3)), (NUM, 0)),
            (ASSIGN, 1, (MOD, (ADD, (VAR, 1), (MUL, (VAR, 0), (NUM, 2))), (NUM, 16777216))),
            (ASSIGN, 1, (MOD, (SUB, (ADD, (MUL, (VAR, 1), (NUM, 3)), (NUM, 1)), (MOD, (VAR, 0), (NUM, 2))), (NUM, 16777216)))),
        (ASSIGN, 0, (ADD, (VAR, 0), (NUM, 1))),
    ])),
])

env = [0, 0, 1000000]
execute(env, PROGRAM)
print(env[1])
