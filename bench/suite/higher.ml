(* Higher-order code: map, filter and fold over lists with function values
   and partial application. *)
let addk k x = x + k
let is_multiple k x = x mod k = 0
let mix_with w acc x = (acc * w + x) land 0xFFFFFF

let () =
  let l = List.init 1000 (fun i -> i) in
  let check = ref 0 in
  for r = 0 to 5999 do
    let shifted = List.map (addk r) l in
    let kept = List.filter (is_multiple 3) shifted in
    check := List.fold_left (mix_with 31) !check kept
  done;
  Printf.printf "%d\n" !check
