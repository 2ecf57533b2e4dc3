(* A small interpreter: expressions and statements as sum types, dispatched
   with match, running a counting loop over an environment array. *)
type expr =
  | Num of int
  | Var of int
  | Add of expr * expr
  | Sub of expr * expr
  | Mul of expr * expr
  | Mod of expr * expr
  | Lt of expr * expr
  | Eq of expr * expr

type stmt =
  | Assign of int * expr
  | Block of stmt list
  | While of expr * stmt
  | If of expr * stmt * stmt

let rec eval env = function
  | Num n -> n
  | Var v -> env.(v)
  | Add (a, b) -> eval env a + eval env b
  | Sub (a, b) -> eval env a - eval env b
  | Mul (a, b) -> eval env a * eval env b
  | Mod (a, b) -> eval env a mod eval env b
  | Lt (a, b) -> if eval env a < eval env b then 1 else 0
  | Eq (a, b) -> if eval env a = eval env b then 1 else 0

let rec exec env = function
  | Assign (v, e) -> env.(v) <- eval env e
  | Block l -> List.iter (exec env) l
  | While (c, body) -> while eval env c <> 0 do exec env body done
  | If (c, a, b) -> if eval env c <> 0 then exec env a else exec env b

(* Variables: 0 is i, 1 is acc, 2 is n. *)
let program =
  Block [
    Assign (0, Num 0);
    Assign (1, Num 0);
    While (Lt (Var 0, Var 2), Block [
      If (Eq (Mod (Var 0, Num 3), Num 0),
        Assign (1, Mod (Add (Var 1, Mul (Var 0, Num 2)), Num 16777216)),
        Assign (1, Mod (Sub (Add (Mul (Var 1, Num 3), Num 1), Mod (Var 0, Num 2)), Num 16777216)));
      Assign (0, Add (Var 0, Num 1));
    ]);
  ]

let () =
  let env = [| 0; 0; 1000000 |] in
  exec env program;
  Printf.printf "%d\n" env.(1)
