(* Calls of small functions with one to four arguments from a loop, and a
   partial application called through a function value. *)
let f1 a = (a * 3 + 1) land 0xFFFF
let f2 a b = (a + b) land 0xFFFF
let f3 a b c = (a + b - c) land 0xFFFF
let f4 a b c d = (a + b + c + d) land 0xFFFF
let scale k x = (k * x) land 0xFFFF

let () =
  let acc = ref 0 in
  let g = scale 7 in
  for i = 0 to 2000000 - 1 do
    acc := (f4 (f1 i) (f2 !acc i) (f3 !acc i 5) (g i)) land 0xFFFFFF
  done;
  Printf.printf "%d\n" !acc
