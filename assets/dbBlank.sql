-- The template of the working database: one scratch table that holds one row per word
-- occurrence of a counting pass. Words compare without regard to letter case and are at
-- most 255 characters long (the program cuts longer ones before it stores them).
CREATE TABLE tbWords (
  Word VARCHAR(255) COLLATE NOCASE
);
