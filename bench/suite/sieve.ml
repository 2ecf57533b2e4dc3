(* Sieve of Eratosthenes over an array, run twice. *)
let sieve n =
  let flags = Array.make (n + 1) true in
  let count = ref 0 and sum = ref 0 in
  for i = 2 to n do
    if flags.(i) then begin
      incr count;
      sum := (!sum + i) land 0xFFFFFF;
      if i * i <= n then begin
        let j = ref (i * i) in
        while !j <= n do
          flags.(!j) <- false;
          j := !j + i
        done
      end
    end
  done;
  (!count + !sum) land 0xFFFFFF

let () =
  let check = ref 0 in
  for round = 0 to 1 do
    check := (!check + sieve 1000000 + round) land 0xFFFFFF
  done;
  Printf.printf "%d\n" !check
