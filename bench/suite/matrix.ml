(* Arrays of arrays: integer matrix products, each row an array of its own. *)
let matrix n seed =
  Array.init n (fun i -> Array.init n (fun j -> (i * 7 + j * 13 + seed) mod 1024))

let product a b n =
  Array.init n (fun i ->
    let ai = a.(i) in
    let row = Array.make n 0 in
    for j = 0 to n - 1 do
      let sum = ref 0 in
      for k = 0 to n - 1 do sum := !sum + ai.(k) * b.(k).(j) done;
      row.(j) <- !sum mod 1021
    done;
    row)

let () =
  let n = 160 in
  let a = ref (matrix n 1) and b = matrix n 2 in
  for _ = 0 to 5 do a := product !a b n done;
  let check = ref 0 in
  for i = 0 to n - 1 do
    for j = 0 to n - 1 do check := (!check + !a.(i).(j)) mod 16777216 done
  done;
  Printf.printf "%d\n" !check
