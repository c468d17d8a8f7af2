{ Free Pascal and Delphi: stdcall on 32-bit Windows, cdecl everywhere else.
  Windows loads zolt.dll (ZOLT.dll); Linux links to libzolt.so. }
program host;
{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}

procedure ZOLT(prices: PSingle; reserved, count: LongInt; output: PSingle);
  {$IFDEF WIN32}stdcall{$ELSE}cdecl{$ENDIF}; external 'zolt' name 'ZOLT';

var
  sample: TextFile; results: File; line: string; prices, output: array of Single; n, k, code: Integer;
begin
  AssignFile(sample, ParamStr(1)); Reset(sample); ReadLn(sample, line); { skip the header }
  n := 0;
  while not Eof(sample) do begin
    ReadLn(sample, line);                                { the close column, the fifth }
    for k := 1 to 4 do Delete(line, 1, Pos(',', line));
    SetLength(prices, n + 1); Val(Copy(line, 1, Pos(',', line) - 1), prices[n], code);
    if code <> 0 then Halt(2);
    Inc(n);
  end;
  CloseFile(sample);
  SetLength(output, n);
  ZOLT(@prices[0], 0, n, @output[0]);
  AssignFile(results, ParamStr(2)); Rewrite(results, 1); BlockWrite(results, output[0], n * SizeOf(Single)); CloseFile(results);
  WriteLn(n, ' bars, the last ', output[n - 1]:0:9);
end.
