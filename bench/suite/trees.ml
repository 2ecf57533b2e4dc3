(* Binary trees of depth 16: many short-lived blocks, one long-lived tree. *)
type tree = Leaf | Node of tree * tree

let rec make d = if d = 0 then Node (Leaf, Leaf) else Node (make (d - 1), make (d - 1))

let rec check = function Node (l, r) -> 1 + check l + check r | Leaf -> 0

let () =
  let max_depth = 16 in
  let check0 = check (make (max_depth + 1)) in
  let long_lived = make max_depth in
  let total = ref check0 in
  let d = ref 4 in
  while !d <= max_depth do
    let iterations = 1 lsl (max_depth - !d + 4) in
    let sum = ref 0 in
    for _ = 1 to iterations do sum := !sum + check (make !d) done;
    total := (!total + !sum) land 0xFFFFFF;
    d := !d + 2
  done;
  Printf.printf "%d\n" ((!total + check long_lived) land 0xFFFFFF)
