(* List building, reversing and folding: one block per element, short-lived. *)
let rec build n acc = if n = 0 then acc else build (n - 1) (n :: acc)

let rec rev l acc = match l with [] -> acc | h :: t -> rev t (h :: acc)

(* An order-dependent checksum, so that a missing reversal shows. *)
let rec mix l acc = match l with [] -> acc | h :: t -> mix t ((acc * 3 + h) land 0xFFFFFF)

let () =
  let total = ref 0 in
  for round = 0 to 19 do
    total := (!total + mix (rev (build 200000 []) []) round) land 0xFFFFFF
  done;
  Printf.printf "%d\n" !total
