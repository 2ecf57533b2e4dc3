(* String building and searching: string_of_int, ^, String.concat, and the
   Str library's search_forward and global_replace. *)
let count h n p acc =
  let re = Str.regexp_string n in
  let rec go p acc =
    match Str.search_forward re h p with
    | at -> go (at + String.length n) (acc + 1)
    | exception Not_found -> acc
  in
  go p acc

(* "0,1,2,...,n-1," made from the end so that the list is in order. *)
let rec pieces i acc = if i < 0 then acc else pieces (i - 1) ((string_of_int i ^ ",") :: acc)

let () =
  let check = ref 0 in
  for round = 0 to 39 do
    let text = String.concat "" (pieces (49999 + round) []) in
    let replaced = Str.global_replace (Str.regexp_string "12") "<twelve>" text in
    check := (!check + count text "12" 0 0 * 7 + count replaced "9,1" 0 0 + String.length replaced) land 0xFFFFFF
  done;
  Printf.printf "%d\n" !check
