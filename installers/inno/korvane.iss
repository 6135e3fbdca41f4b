; An installer for the Korvane add-in: it puts the files in place, registers
; the add-in with korvane-register.exe, and its uninstaller takes the add-in
; out again with korvane-unregister.exe before the files go. Per user, or
; with /DAllUsers for all users of the machine (as an administrator, into
; Program Files; every user's own copy is taken out first).
;   iscc /DKorvaneFiles=<folder with the .exe and the add-in's files> /DVersion=1.1.0 [/DAllUsers] korvane.iss
; The add-in's files: an assembly for each Revit version (Kestrun2021.dll to
; Kestrun2026.dll, as the manifests name them), the icon export.png and
; korvane.release, one line with the package's release that the detection
; scripts read; the build fails when one is missing.
; Setup ends with 0 when all is well (also when no Revit is installed, or
; Revit runs and must be restarted); with 1603 when the registration failed,
; and then takes out again what it installed (a failed upgrade puts the
; earlier installation back instead). When Revit holds a file that
; must change, Setup and the uninstaller stop before anything changes, with
; the codes Inno Setup has for that (see the catalogue). The log: per user
; %TEMP%\korvane-inno.log, for all users
; %SystemRoot%\Logs\Software\korvane-inno.log.
#ifndef KorvaneFiles
  #define KorvaneFiles "."
#endif
#ifndef Version
  #define Version "1.1.0"
#endif
#define AppId "{9C3E5A71-2B8D-4F06-A1E4-7D5B0C9F3A62}"

[Setup]
AppId={{#AppId}
AppName=Korvane add-in
AppVersion={#Version}
AppPublisher=Quadrelle
#ifdef AllUsers
; The manifests of all users: as an administrator.
PrivilegesRequired=admin
DefaultDirName={autopf}\Korvane
  #define Scope "/allusers "
  #define Logs "{win}\Logs\Software"
#else
; Per user, no elevation: the manifests go into this user's profile.
PrivilegesRequired=lowest
DefaultDirName={localappdata}\Programs\Korvane
  #define Scope ""
  #define Logs "{%TEMP}"
#endif
DisableDirPage=yes
DisableProgramGroupPage=yes
ArchitecturesAllowed=x64
ArchitecturesInstallIn64BitMode=x64
OutputBaseFilename=korvane-setup

[Files]
Source: "{#KorvaneFiles}\korvane-register.exe"; DestDir: "{app}"; Flags: ignoreversion
Source: "{#KorvaneFiles}\korvane-unregister.exe"; DestDir: "{app}"; Flags: ignoreversion
Source: "{#KorvaneFiles}\Kestrun2021.dll"; DestDir: "{app}"; Flags: ignoreversion
Source: "{#KorvaneFiles}\Kestrun2022.dll"; DestDir: "{app}"; Flags: ignoreversion
Source: "{#KorvaneFiles}\Kestrun2023.dll"; DestDir: "{app}"; Flags: ignoreversion
Source: "{#KorvaneFiles}\Kestrun2024.dll"; DestDir: "{app}"; Flags: ignoreversion
Source: "{#KorvaneFiles}\Kestrun2025.dll"; DestDir: "{app}"; Flags: ignoreversion
Source: "{#KorvaneFiles}\Kestrun2026.dll"; DestDir: "{app}"; Flags: ignoreversion
Source: "{#KorvaneFiles}\export.png"; DestDir: "{app}"; Flags: ignoreversion
Source: "{#KorvaneFiles}\korvane.release"; DestDir: "{app}"; Flags: ignoreversion

[Code]
const
  Files = 'korvane-register.exe korvane-unregister.exe Kestrun2021.dll Kestrun2022.dll Kestrun2023.dll ' +
          'Kestrun2024.dll Kestrun2025.dll Kestrun2026.dll export.png korvane.release';

  UninstallKey = 'Software\Microsoft\Windows\CurrentVersion\Uninstall\{#AppId}_is1';

var
  ExitCode: Integer;
  // Where an upgrade keeps the earlier installation's files until it is
  // registered, and the earlier uninstall entry: '' and nil for a first one.
  Earlier: String;
  EarlierEntry: TStringList;

function LogFile: String;
begin
  Result := ExpandConstant('{#Logs}\korvane-inno.log');
end;

// Logs a line in Setup's own log and in the programs' log, with the time
// and the release.
procedure Say(Text: String);
begin
  Log(Text);
  ForceDirectories(ExpandConstant('{#Logs}'));
  SaveStringToFile(LogFile, GetDateTimeString('yyyy/mm/dd hh:nn:ss', '-', ':') + ' korvane-inno {#Version}: ' +
                   Text + #13#10, True);
end;

// Runs one of the two programs of the installed folder with the log; False
// when it can't be started. Inno's Integer holds the code signed: -3.
function RunKorvane(FileName, Arguments: String; var Code: Integer): Boolean;
begin
  // A fresh Windows has no %SystemRoot%\Logs\Software yet.
  ForceDirectories(ExpandConstant('{#Logs}'));
  Result := Exec(ExpandConstant('{app}\' + FileName), Arguments + ' "/log=' + LogFile + '"',
                 ExpandConstant('{app}'), SW_HIDE, ewWaitUntilTerminated, Code);
end;

function Passes(Code: Integer): Boolean;
begin
  Result := (Code = 0) or (Code = -2) or (Code = -3);
end;

// A user's profile the add-in could not be taken out of: the programs' log
// names each.
procedure SayProfiles(Run: String);
begin
  Say('The Korvane add-in could not be taken out of some user''s profile (exit code -1): a copy the user ' +
      'registered there may hide the machine''s. The machine''s ' + Run + ' goes on; ' + LogFile +
      ' names each profile.');
end;

// The first installed file that can't be opened for writing: Revit holds an
// add-in's assembly while it runs. '' when none is.
function HeldFile(Folder: String): String;
var
  Names: TStringList;
  Stream: TFileStream;
  I: Integer;
begin
  Result := '';
  Names := TStringList.Create;
  try
    Names.Delimiter := ' ';
    Names.DelimitedText := Files;
    for I := 0 to Names.Count - 1 do
      if (Result = '') and FileExists(Folder + '\' + Names[I]) then
        try
          Stream := TFileStream.Create(Folder + '\' + Names[I], fmOpenReadWrite or fmShareDenyNone);
          Stream.Free;
        except
          Result := Folder + '\' + Names[I];
        end;
  finally
    Names.Free;
  end;
end;

// Copies every file of From into Into; False when one can't be.
function CopyFiles(From, Into: String): Boolean;
var
  Found: TFindRec;
begin
  Result := True;
  if FindFirst(From + '\*', Found) then
    try
      repeat
        if (Found.Attributes and FILE_ATTRIBUTE_DIRECTORY) = 0 then
          if not FileCopy(From + '\' + Found.Name, Into + '\' + Found.Name, False) then
            Result := False;
      until not FindNext(Found);
    finally
      FindClose(Found);
    end;
end;

// The uninstall entry's values, each as its kind ('d' or 's'), name, #1, value.
procedure KeepEntry;
var
  Names: TArrayOfString;
  I: Integer;
  Number: Cardinal;
  Text: String;
begin
  EarlierEntry := TStringList.Create;
  if RegGetValueNames(HKA64, UninstallKey, Names) then
    for I := 0 to GetArrayLength(Names) - 1 do
      if RegQueryDWordValue(HKA64, UninstallKey, Names[I], Number) then
        EarlierEntry.Add('d' + Names[I] + #1 + IntToStr(Number))
      else if RegQueryStringValue(HKA64, UninstallKey, Names[I], Text) then
        EarlierEntry.Add('s' + Names[I] + #1 + Text);
end;

procedure PutEntryBack;
var
  I, At: Integer;
  Line, Name, Value: String;
begin
  RegDeleteKeyIncludingSubkeys(HKA64, UninstallKey);
  for I := 0 to EarlierEntry.Count - 1 do begin
    Line := EarlierEntry[I];
    At := Pos(#1, Line);
    Name := Copy(Line, 2, At - 2);
    Value := Copy(Line, At + 1, Length(Line));
    if Copy(Line, 1, 1) = 'd' then
      RegWriteDWordValue(HKA64, UninstallKey, Name, StrToInt(Value))
    else
      RegWriteStringValue(HKA64, UninstallKey, Name, Value);
  end;
end;

// An uninstallation whose line has ended goes on deleting its own
// uninstaller for a moment, its entry already gone. Setup would name this
// installation's uninstaller unins001.exe beside it, which the deploy line
// (unins000.exe) never reaches: wait for it, at most 30 s.
procedure WaitForAnEndingUninstall;
var
  Waited: Integer;
begin
  Waited := 0;
  while FileExists(ExpandConstant('{app}\unins000.exe')) and not RegKeyExists(HKA64, UninstallKey) and
        (Waited < 30000) do begin
    Sleep(100);
    Waited := Waited + 100;
  end;
  if Waited > 0 then
    Say('An uninstallation was ending: waited ' + IntToStr(Waited div 1000) + ' s for it.');
end;

// Before anything changes: a held file stops the run; an upgrade keeps the
// earlier installation aside.
function PrepareToInstall(var NeedsRestart: Boolean): String;
var
  Held: String;
begin
  WaitForAnEndingUninstall;
  Held := HeldFile(ExpandConstant('{app}'));
  Result := '';
  if Held <> '' then begin
    Result := Held + ' is in use: close Revit and try again; nothing is changed.';
    Say(Result);
  end else if FileExists(ExpandConstant('{app}\korvane-register.exe')) then begin
    Earlier := ExpandConstant('{app}') + '.earlier';
    DelTree(Earlier, True, True, True);
    if ForceDirectories(Earlier) and CopyFiles(ExpandConstant('{app}'), Earlier) then
      KeepEntry
    else begin
      DelTree(Earlier, True, True, True);
      Earlier := '';
      Result := 'The earlier installation could not be kept aside; nothing is changed.';
      Say(Result);
    end;
  end;
end;

// A failed installation takes out again what it installed: the manifests
// it wrote, the files and the uninstall entry. A failed upgrade puts the
// earlier files and entry back instead; its manifests name the same files.
procedure Undo(Text: String);
var
  Code: Integer;
begin
  ExitCode := 1603;
  if Earlier <> '' then begin
    if CopyFiles(Earlier, ExpandConstant('{app}')) then begin
      PutEntryBack;
      DelTree(Earlier, True, True, True);
      Say(Text + ' The earlier installation is kept as it was.');
    end else
      Say(Text + ' The earlier installation''s files could not all be put back: they are in ' + Earlier + '.');
    SuppressibleMsgBox(Text + ' See ' + LogFile + '.', mbError, MB_OK, IDOK);
    Exit;
  end;
  RunKorvane('korvane-unregister.exe', '{#Scope}', Code);
  DelTree(ExpandConstant('{app}'), True, True, True);
  RegDeleteKeyIncludingSubkeys(HKA64, UninstallKey);
  Say(Text + ' Nothing of this installation is left.');
  SuppressibleMsgBox(Text + ' See ' + LogFile + '.', mbError, MB_OK, IDOK);
end;

// Once the files are in place.
procedure CurStepChanged(CurStep: TSetupStep);
var
  Code: Integer;
begin
  if CurStep <> ssPostInstall then
    Exit;
#ifdef AllUsers
  // A user's own copy would hide the machine's, or load twice.
  if not RunKorvane('korvane-unregister.exe', '/allprofiles', Code) then
    Code := 1;
  // One user's folders never block the machine's install.
  if Code = -1 then
    SayProfiles('install')
  else if not Passes(Code) then begin
    Undo('The Korvane add-in could not be taken out of every user''s profile (exit code ' + IntToStr(Code) + ').');
    Exit;
  end;
#endif
  if not RunKorvane('korvane-register.exe', '{#Scope}', Code) then begin
    Undo('korvane-register.exe could not be started: the Korvane add-in is not registered.');
    Exit;
  end;
  case Code of
    0: Say('The Korvane add-in is registered.');
    -3: begin
      Say('The Korvane add-in is registered; Revit is running: restart it to load the add-in.');
      SuppressibleMsgBox('Restart Revit to load the Korvane add-in.', mbInformation, MB_OK, IDOK);
    end;
    -2: Say('No Revit 2021 to 2026 in this scope: nothing to register.');
  else
    Undo('The Korvane add-in could not be registered (exit code ' + IntToStr(Code) + ').');
  end;
  if (ExitCode = 0) and (Earlier <> '') then
    DelTree(Earlier, True, True, True);
end;

function GetCustomSetupExitCode: Integer;
begin
  Result := ExitCode;
end;

// Before anything changes: what Revit holds can't be removed.
function InitializeUninstall: Boolean;
var
  Held: String;
begin
  Held := HeldFile(ExpandConstant('{app}'));
  Result := Held = '';
  if not Result then begin
    Say(Held + ' is in use: close Revit and try again; nothing is changed.');
    SuppressibleMsgBox(Held + ' is in use: close Revit and try again.', mbError, MB_OK, IDOK);
  end;
end;

// Before the files go; the files stay when the add-in can't be taken out.
procedure CurUninstallStepChanged(CurUninstallStep: TUninstallStep);
var
  Code: Integer;
#ifdef AllUsers
  Profiles: Integer;
#endif
begin
  if CurUninstallStep <> usUninstall then
    Exit;
  // Without the program the product must still go: say what stays.
  if not RunKorvane('korvane-unregister.exe', '{#Scope}', Code) then begin
    Say('korvane-unregister.exe could not be started: remove the manifests ExportToKorvane.addin ' +
        'from the Revit add-in folders by hand.');
    SuppressibleMsgBox('korvane-unregister.exe could not be started: remove the manifests ExportToKorvane.addin ' +
                       'from the Revit add-in folders by hand.', mbError, MB_OK, IDOK);
  end else if Passes(Code) then
    Say('The Korvane add-in is removed.')
  else
    RaiseException('The Korvane add-in could not be removed (exit code ' + IntToStr(Code) + '). Close Revit and ' +
                   'try again. See ' + LogFile + '.');
#ifdef AllUsers
  if not RunKorvane('korvane-unregister.exe', '/allprofiles', Profiles) then
    Profiles := 0;
  // One user's folders never block the machine's uninstall.
  if Profiles = -1 then
    SayProfiles('uninstall')
  else if not Passes(Profiles) then
    RaiseException('The Korvane add-in could not be taken out of every user''s profile (exit code ' +
                   IntToStr(Profiles) + '). See ' + LogFile + '.');
#endif
  if Code = -3 then
    SuppressibleMsgBox('Restart Revit to unload the Korvane add-in.', mbInformation, MB_OK, IDOK);
end;
