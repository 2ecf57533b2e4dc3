(* An integer loop: arithmetic, remainders, comparisons and a branch per turn. *)
let () =
  let acc = ref 0 in
  for i = 0 to 20000000 - 1 do
    if i mod 3 = 0 then acc := (!acc * 3 + i) land 0xFFFFFF
    else if !acc > 8000000 then acc := !acc - i mod 1000
    else acc := !acc + (i land 255)
  done;
  Printf.printf "%d\n" !acc
