(* Loops as users write them: a for with an accumulator, a for with a step, a
   while with a counter, a loop over a list, and a global in a loop. *)
let total = ref 0

let () =
  let acc = ref 0 and j = ref 0 in
  let l = List.init 1000 (fun i -> i + 1) in
  for i = 0 to 6000000 - 1 do
    acc := (!acc + i * 3 + 7) land 0xFFFFFF
  done;
  let i = ref 0 in
  while !i < 6000000 do
    acc := (!acc + !i) land 0xFFFFFF;
    i := !i + 2
  done;
  while !j < 6000000 do
    acc := (!acc * 5 + !j) land 0xFFFFFF;
    incr j
  done;
  for k = 0 to 3000 - 1 do
    List.iter (fun x -> acc := (!acc + x * k) land 0xFFFFFF) l
  done;
  for i = 0 to 3000000 - 1 do
    total := (!total + !acc + i) land 0xFFFFFF
  done;
  Printf.printf "%d\n" ((!acc + !total) land 0xFFFFFF)
