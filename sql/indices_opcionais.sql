-- Optional indexes for a finance database that holds years of movements (Firebird).
-- Tecora never runs this script; the installation's administrator may, once, with isql-fb:
--   isql-fb -user SYSDBA -password ... /dados/pakiro.fdb -i indices_opcionais.sql
-- They only add indexes: no table, column, key or row changes, and the family's other
-- programs read and write as before. Dropping them (DROP INDEX name) undoes the script.

-- The next key of a movement or posting is the highest Codigo + 1. Firebird reads MAX of a
-- column only through a descending index (the primary key's is ascending), so without these
-- each such read is a scan of the whole table; with them it is a look at one index page.
CREATE DESCENDING INDEX IX_MOVIMENTACAO_CODIGO_DESC ON MOVIMENTACAO (CODIGO);
CREATE DESCENDING INDEX IX_LANCAMENTOS_CODIGO_DESC ON LANCAMENTOS (CODIGO);
